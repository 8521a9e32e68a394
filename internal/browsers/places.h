// Where browsers look for native-messaging hosts on this platform: the
// manifest file each one reads, the registrations present in the order a
// browser reads them, and whether a browser is installed. Reading only;
// registration.h writes. places_posix.cpp and places_win32.cpp each define
// them.
//
// On Linux the manifest's place is the registration: each browser reads
// <its directory>/com.tolvane.helper.json. Fedora's and RHEL's Firefox
// reads /usr/lib64/mozilla/native-messaging-hosts instead of
// /usr/lib/mozilla/...: where it is installed, --system writes there too
// (Register).
//
// On Windows the manifest lies beside the helper (one file per browser
// family) and each browser finds it through the default value of the key
// <HKCU|HKLM>\<browser's key>\NativeMessagingHosts\com.tolvane.helper, which
// we write in the 64-bit view.
//
// Failures come back as texts. Nothing here keeps state, but for the
// stand-in root that tests may set (browsers_testing.h).
#pragma once

#include <string>
#include <vector>

#include "internal/browsers/browser.h"

namespace tolvane::browsers {

// Where install puts things: per user or machine-wide, or only a manifest
// in a directory named by the administrator (--dir), with no registration
// of its own (a browser started with --user-data-dir=D reads
// D/NativeMessagingHosts and nothing else).
struct Placement {
  bool system = false;
  std::string dir;     // empty: the usual place and registration
  std::string helper;  // the helper's program file (Windows keeps manifests beside it)
};

// The manifest file that `b` reads under `p`.
bool ManifestPlace(const Browser& b, const Placement& p, std::string* path, std::string* err);

// The registration `b` reads under `p`, and every browser that reads that
// same one. Several browsers share one: on Linux Chrome's channels read one
// machine-wide directory and Chromium and Brave another; on Windows Chrome's
// channels read one key, Chromium and Brave another. Taking it away takes
// it from all of them.
struct SharedRegistration {
  std::string where;                    // for people: the manifest file, or the key with its root
  std::vector<const Browser*> readers;  // `b` among them, in the order of Browsers()
  bool present = false;                 // whether it is there now
};
bool RegistrationOf(const Browser& b, const Placement& p, SharedRegistration* r, std::string* err);

// Whether `b` is installed for this account: its per-user profile
// directory (Linux: the directory above its manifest directory, or where
// its profiles are, ProfileRoot of profiles.h: Firefox's may be in the XDG
// configuration directory; Windows: its profile folder) or one of its
// program files exists. Otherwise *looked says what was looked for.
bool BrowserPresent(const Browser& b, std::string* looked);

// Whether a registration of any browser, in any scope, still names
// `manifest` (always false on Linux, where the file is the registration).
bool StillRegistered(const std::string& manifest);

// One place where a browser finds our host, for diagnose.
struct Registration {
  std::string where;     // for people: the directory, or the key with its root and view
  std::string manifest;  // the manifest file it names
  std::string problem;   // why the registration itself is broken ("" when it is not)
  bool per_user = false;
  // Not empty: a place that only other builds of the browser than this
  // machine's read, named here ("Firefox builds in /usr/lib64 (Fedora's,
  // RHEL's; none here)"); it is neither used nor does it shadow another.
  std::string other_builds{};
};

// Every registration of `b` that is present, in the order the browser
// looks; the browser uses the first it finds and reads nothing after it.
// Linux: the per-user directory, then the machine-wide one (Firefox: the
// one its build reads, /usr/lib64/mozilla/native-messaging-hosts when this
// machine's Firefox lives in /usr/lib64/firefox, else
// /usr/lib/mozilla/native-messaging-hosts; the other one follows, for other
// builds). Windows: HKCU, then HKLM's 32-bit view, then its 64-bit view,
// and in each the keys of the browser's row (Browser::registry_keys) in
// their order. A directory this account cannot search is reported as a
// registration with the problem named, since the browser's account may well
// find a manifest there.
std::vector<Registration> FindRegistrations(const Browser& b);

// The helper's program file as a browser resolves the manifest's "path":
// Linux insists on an absolute path, Windows takes a relative one as
// relative to the manifest's directory. Fails with the reason.
bool ResolveHelperPath(const std::string& manifest, const std::string& path, std::string* resolved, std::string* err);

// The machine-wide place `path`: MachineRoot() followed by `path` (Linux;
// Windows takes `path` as it is).
std::string UnderRoot(const std::string& path);
// The directory that stands for "/" in the machine-wide places: empty,
// which is "/" itself, unless a test set another (browsers_testing.h).
std::string& MachineRoot();

}  // namespace tolvane::browsers
