// Windows: where each browser keeps an account's profiles (the profile
// folder of its row's windows_places), and the accounts whose profile is
// loaded.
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

// A REG_SZ or REG_EXPAND_SZ value, expanded; "" when there is none.
std::string ReadPath(HKEY root, const std::wstring& subkey, const wchar_t* name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return "";
  wchar_t value[1024] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  std::string out;
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    out = type == REG_EXPAND_SZ ? Expand(os::Narrow(std::wstring(value))) : os::Narrow(std::wstring(value));
  }
  ::RegCloseKey(key);
  return out;
}

}  // namespace

std::string ProfileRoot(const Browser& b) { return Expand(ProfileFolder(b)); }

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

std::vector<AccountHome> AccountHomes() {
  std::vector<AccountHome> found;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD name_len = 256;
    if (::RegEnumKeyExW(HKEY_USERS, i, name, &name_len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::wstring sid(name, name_len);
    // .Default is the profile new accounts are made from, not an account.
    if (sid == L".Default" || sid.ends_with(L"_Classes")) continue;
    const std::string home = ReadPath(
        HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid, L"ProfileImagePath");
    if (!home.empty()) found.push_back({os::Narrow(sid), home});
  }
  return found;
}

}  // namespace tolvane::browsers
