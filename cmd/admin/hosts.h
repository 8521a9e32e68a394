// Where browsers look for native-messaging hosts on this platform, and the
// few file operations that installing needs. hosts_posix.cpp and
// hosts_win32.cpp each define the platform's part; hosts.cpp the rest.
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
// stand-in root that tests may set (SetRootForTesting).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cmd/admin/manifest.h"

namespace tolvane::admin {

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

// Makes `b` find the manifest at `manifest`. On Windows this writes the
// registry value (*done says what happened, "" when nothing had to change);
// on Linux the file's place already is the registration, except that a
// machine-wide Firefox manifest is copied to /usr/lib64/mozilla/... when
// this machine's Firefox lives in /usr/lib64/firefox.
bool Register(const Browser& b, const Placement& p, const std::string& manifest, std::string* done, std::string* err);

// Takes back what Register did, with the keys Register made above its own
// once they are empty. *manifest is the manifest file the registration
// named ("" when `b` had none); the file itself is left to the caller.
// *done says what was removed ("" when nothing), one line each. On Linux
// the copy in /usr/lib64/mozilla/... is removed here, when it is a manifest
// of ours.
bool Unregister(const Browser& b, const Placement& p, std::string* manifest, std::string* done, std::string* err);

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
// directory (Linux: the directory above its manifest directory; Windows:
// its profile folder) or one of its program files exists. Otherwise
// *looked says what was looked for.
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
// and in each Edge reads Edge's key, then Chromium's, then Google Chrome's;
// Chromium and Brave read Chromium's, then Chrome's; Chrome and Firefox
// only their own. A directory this account cannot search is reported as a
// registration with the problem named, since the browser's account may well
// find a manifest there.
std::vector<Registration> FindRegistrations(const Browser& b);

// Tests: a directory that stands in for "/" wherever Linux's machine-wide
// places are looked up or written (empty, as it starts: "/" itself).
// Windows ignores it. Not for use while another thread uses this module.
void SetRootForTesting(const std::string& root);
// The machine-wide place `path` below that root (`path` itself on Windows
// and outside tests).
std::string UnderRoot(const std::string& path);

// The browser's native-messaging policies, one entry per place they are
// read from, the place that takes precedence first (Linux: the files of the
// managed policy directory by name; Windows: the policy key in HKLM, then
// in HKCU).
struct PolicySource {
  std::string where;
  NativeMessagingPolicy policy;
  std::string problem;  // why the place could not be read ("" when it could)
};
std::vector<PolicySource> ReadPolicies(const Browser& b);
// The *.json policy files of a directory, by name (none when it does not
// exist).
std::vector<PolicySource> ReadPolicyFiles(const std::string& dir);

// What diagnose needs to know about a file that a browser or the helper
// reads, and whether it may be trusted.
struct FileAccess {
  enum class State { Present, Missing, Hidden };
  State state = State::Missing;
  std::string hidden_by;         // Hidden: the directory this account cannot search
  // Present: why another account cannot read the file or search a directory
  // above it ("" when every account can; always "" on Windows).
  std::string closed_to_others;
  // Present: the file or a directory above it that belongs to neither the
  // administrators (root; SYSTEM, Administrators) nor this account, and whose.
  std::string foreign_owner;
  // Present: the file or a directory above it that an account other than
  // its owner and the administrators can change, and who.
  std::string open_to_others;
  // Every path of each kind above, the file first: what a fix must change.
  std::vector<std::string> closed_paths, foreign_paths, open_paths;
};
FileAccess InspectFile(const std::string& path);

// Whether this process runs as root, or elevated with an administrator's
// token.
bool RunningElevated();
// This account, for people: "uid 1000" or "DOMAIN\\name".
std::string CurrentAccount();

// The helper's program file as a browser resolves the manifest's "path":
// Linux insists on an absolute path, Windows takes a relative one as
// relative to the manifest's directory. Fails with the reason.
bool ResolveHelperPath(const std::string& manifest, const std::string& path, std::string* resolved, std::string* err);

// The values the Windows installer leaves for its custom action in the
// product's own key, HKLM\Software\Tolvane\tolvane-helper (64-bit view):
// each value's name and its text, the absent ones left out. Only
// administrators can write that key, and values read from it are data
// that no command line ever sees. Fails elsewhere than on Windows.
bool ReadInstallerValues(std::map<std::string, std::string>* values, std::string* err);
// Stores `value` under `name` in that key when the key exists (the
// installer's product is installed); otherwise does nothing.
bool UpdateInstallerValue(const std::string& name, const std::string& value, std::string* err);

// The programs the helper at `helper` starts itself (Linux: the companion
// tolvane-helper-fetch beside it; none on Windows), present or not.
std::vector<std::string> CompanionPrograms(const std::string& helper);

bool IsAbsolutePath(const std::string& path);
bool FileExists(const std::string& path);
bool RemoveFile(const std::string& path, std::string* err);
// Removes the directory `path`, which must be empty.
bool RemoveEmptyDir(const std::string& path, std::string* err);

// The whole content of a file. *missing tells a missing file from one that
// could not be read.
bool ReadWholeFile(const std::string& path, std::string* bytes, bool* missing, std::string* err);

}  // namespace tolvane::admin
