// The extensions installed in each browser profile, as the browser itself
// records them, for diagnose to judge against what the registration allows.
//
// A Chromium-family browser lists its profiles in the user-data
// directory's "Local State" (profile.info_cache, keyed by the profile's
// directory) and records each profile's extensions in the
// extensions.settings of its "Preferences", or of "Secure Preferences"
// where the platform protects them (Windows): per extension its ID,
// location, path, state and disable reasons and the permissions it was
// granted, and for packed extensions (not unpacked ones) its manifest.
// Firefox lists its profiles in the profile root's profiles.ini and
// records each profile's add-ons in its extensions.json (addons[]: id,
// version, active, defaultLocale.name, userPermissions.permissions).
//
// Where Firefox keeps the profile root on Linux is its own choice
// (nsXREDirProvider): ~/.mozilla/firefox while that directory exists (or
// MOZ_LEGACY_HOME=1), otherwise $XDG_CONFIG_HOME/mozilla/firefox
// (~/.config/mozilla/firefox), and MOZ_APP_DATA overrides both; it still
// reads per-user hosts from ~/.mozilla/native-messaging-hosts whichever
// it is (XREUserNativeManifests forces the legacy place).
//
// These files are the browser's, large and rewritten while it runs. Each
// is read whole up to a bound (kMaxProfileFile, kMaxSmallFile), never
// followed through a link below another account's home, and one that
// cannot be read or does not parse is reported in `problems` and read
// around, never fatal. The browsers replace these files by renaming a
// finished copy over them, so a reader sees one whole version; a file
// that does not parse is read once more in case it was caught being
// written in place. Nothing here keeps state. Read on a thread of the
// account walk, the reading stops between steps once the walk has given up
// on it (WalkGaveUp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "internal/browsers/browser.h"

namespace tolvane::browsers {

// Preferences, Secure Preferences, Local State and extensions.json: real
// ones with hundreds of extensions stay well below it.
inline constexpr size_t kMaxProfileFile = 8 << 20;
// profiles.ini and an unpacked extension's manifest.json.
inline constexpr size_t kMaxSmallFile = 1 << 20;
// The profiles read of one browser; more are named as not read.
inline constexpr size_t kMaxProfiles = 100;
// The extensions read of one profile; more are counted in its problems.
inline constexpr size_t kMaxExtensions = 1000;
// Problems of one kind named one by one; past these, counted ("and N
// more"). A name, ID, version or path taken from these files is cut to
// kMaxFieldBytes: their size is the account's to choose, not the report's.
inline constexpr size_t kShownProblems = 5;
inline constexpr size_t kMaxFieldBytes = 200;

struct InstalledExtension {
  std::string id;       // Chromium family: 32 letters a-p; Firefox: the add-on's ID
  std::string name;     // "" when the profile does not say
  std::string version;  // likewise
  bool enabled = false;
  // Asks for "nativeMessaging": granted or active (Chromium family), in
  // its manifest's permissions, or in userPermissions (Firefox).
  bool native_messaging = false;
  // How it got there when that matters to its ID ("unpacked from
  // /src/ext", "loaded temporarily"), else "".
  std::string source;
};

struct BrowserProfile {
  std::string name;  // the profile's directory name ("Default"); Firefox: profiles.ini's Name
  std::string dir;
  std::vector<InstalledExtension> extensions;  // every one it records
  std::vector<std::string> problems;           // a file not read or not parsed, with why
};

struct ProfileTree {
  std::string root;      // the user-data directory; Firefox: where profiles.ini is
  bool present = false;  // whether its list of profiles (Local State, profiles.ini) is there
  std::vector<BrowserProfile> profiles;
  std::vector<std::string> problems;  // the list itself not read or not parsed, profiles left out
};

// How the files are read: this account's own by name, or another
// account's below its home (os::ReadFileBelow), where nothing is followed
// through a link and nothing outside the home is read.
struct ProfileFiles {
  std::string home;  // "": this account's
};

// Where `b` keeps this account's profiles, as the browser finds the place
// (Linux: CHROME_CONFIG_HOME, XDG_CONFIG_HOME and HOME for the Chromium
// family, Firefox's choice above; Windows: the profile folder of the
// row's windows_places). "" when it cannot be told (no HOME).
std::string ProfileRoot(const Browser& b);
// Why the profiles at `root` (as ProfileRoot gives it) are not this
// account's to read: Linux, the directory that HOME, XDG_CONFIG_HOME,
// CHROME_CONFIG_HOME or MOZ_APP_DATA names and `root` lies below belongs to
// another account (root under sudo -E keeps the caller's), whose files are
// that account's data; "" when they are this account's. Windows: "".
std::string ProfileRootNotOurs(const std::string& root);
// The same for the account whose home (Windows: profile folder) is
// `home`, with that account's environment unknown: its defaults.
std::string ProfileRootOf(const Browser& b, const std::string& home);

// The profiles of the tree at `root` and the extensions of each.
ProfileTree ReadProfiles(const Browser& b, const std::string& root, const ProfileFiles& files = {});

}  // namespace tolvane::browsers
