// Linux: where each browser keeps an account's profiles.

#include <string_view>

#include "internal/browsers/places.h"
#include "internal/browsers/profiles.h"
#include "internal/platform/platform.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"

namespace tolvane::browsers {
namespace {

// Firefox's XDG place for its legacy one: the same names without the dot,
// below the configuration directory (nsXREDirProvider's AppendFromAppData,
// undotted).
std::string XdgFirefox(const Browser& b, const std::string& config) {
  std::string_view legacy = b.linux_profiles;
  if (legacy.starts_with('.')) legacy.remove_prefix(1);
  return platform::Join({config, std::string(legacy)});
}

}  // namespace

std::string ProfileRoot(const Browser& b) {
  if (b.family == Family::Chromium) {
    // Beside the per-user manifest directory, wherever the environment
    // moved that.
    std::string manifest;
    std::string ignored;
    if (!ManifestPlace(b, Placement{}, &manifest, &ignored)) return "";
    return platform::Dir(platform::Dir(manifest));
  }
  // A relative MOZ_APP_DATA or XDG_CONFIG_HOME Firefox cannot make a file
  // of, and passes over.
  const std::string app_data = os::Getenv("MOZ_APP_DATA");
  if (os::IsAbsolutePath(app_data)) return app_data;
  const std::string home = os::Getenv("HOME");
  if (home.empty()) return "";
  const std::string legacy = platform::Join({home, b.linux_profiles});
  if (os::IsDirectory(legacy, true) || os::Getenv("MOZ_LEGACY_HOME").starts_with('1')) return legacy;
  const std::string config = os::Getenv("XDG_CONFIG_HOME");
  return XdgFirefox(b, os::IsAbsolutePath(config) ? config : platform::Join({home, ".config"}));
}

std::string ProfileRootNotOurs(const std::string& root) {
  for (const char* variable : {"MOZ_APP_DATA", "CHROME_CONFIG_HOME", "XDG_CONFIG_HOME", "HOME"}) {
    std::string dir = os::Getenv(variable);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!os::IsAbsolutePath(dir) || !(root == dir || root.starts_with(dir == "/" ? dir : dir + "/"))) continue;
    if (!os::OwnedByCurrentUser(dir)) return std::string(variable) + " names " + dir + ", another account's directory";
  }
  return "";
}

std::string ProfileRootOf(const Browser& b, const std::string& home) {
  const std::string legacy = platform::Join({home, b.linux_profiles});
  if (b.family == Family::Chromium) return legacy;
  // The legacy place when it holds the list of profiles, asked as that
  // account's files are read: below its home, through no link.
  std::string bytes, err;
  bool missing = false;
  os::ReadPathBelow(home, platform::Join({legacy, "profiles.ini"}), kMaxSmallFile, &bytes, &missing, &err);
  return missing ? XdgFirefox(b, platform::Join({home, ".config"})) : legacy;
}

}  // namespace tolvane::browsers
