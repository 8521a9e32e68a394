// Windows: where each browser keeps an account's profiles (the profile
// folder of its row's windows_places).
#include <windows.h>

#include <string_view>

#include "internal/browsers/profiles.h"
#include "internal/platform/platform.h"
#include "shared/os/win32.h"

namespace tolvane::browsers {
namespace {

std::string ProfileFolder(const Browser& b) {
  const std::string_view places = b.windows_places;
  return std::string(places.substr(0, places.find(';')));
}

std::string Expand(const std::string& place) {
  const std::wstring wide = os::Widen(place);
  wchar_t expanded[1024];
  const DWORD n = ::ExpandEnvironmentStringsW(wide.c_str(), expanded, 1024);
  if (n == 0 || n > 1024) return "";
  const std::string out = os::Narrow(std::wstring(expanded));
  // A variable that is not set stays as it was written.
  return out.find('%') == std::string::npos ? out : "";
}

}  // namespace

std::string ProfileRoot(const Browser& b) { return Expand(ProfileFolder(b)); }

std::string ProfileRootNotOurs(const std::string&) { return ""; }

std::string ProfileRootOf(const Browser& b, const std::string& home) {
  // The account's known folders where it has not moved them.
  std::string place = ProfileFolder(b);
  const struct {
    std::string_view variable;
    const char* below_home;
  } folders[] = {{"%LOCALAPPDATA%", "AppData\\Local"}, {"%APPDATA%", "AppData\\Roaming"}};
  for (const auto& f : folders) {
    if (place.starts_with(f.variable)) return platform::Join({home, f.below_home, place.substr(f.variable.size())});
  }
  return "";
}

}  // namespace tolvane::browsers
