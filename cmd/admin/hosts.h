// Where browsers look for native-messaging hosts on this platform, and the
// few file operations that installing needs. hosts_posix.cpp and
// hosts_win32.cpp each define the platform's part; hosts.cpp the rest.
//
// On Linux the manifest's place is the registration: each browser reads
// <its directory>/com.tolvane.helper.json. On Windows the manifest lies
// beside the helper (one file per browser family) and each browser finds it
// through the default value of the key
// <HKCU|HKLM>\<browser's key>\NativeMessagingHosts\com.tolvane.helper, which
// we write in the 64-bit view.
//
// Failures come back as texts. Nothing here keeps state.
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
// on Linux the file's place already is the registration and nothing happens.
bool Register(const Browser& b, const Placement& p, const std::string& manifest, std::string* done, std::string* err);

// Takes back what Register did. *manifest is the manifest file the
// registration named ("" when `b` had none); the file itself is left to the
// caller. *done says what was removed ("" when nothing).
bool Unregister(const Browser& b, const Placement& p, std::string* manifest, std::string* done, std::string* err);

// Whether a registration of any browser, in any scope, still names
// `manifest` (always false on Linux, where the file is the registration).
bool StillRegistered(const std::string& manifest);

// One place where a browser finds our host, for diagnose.
struct Registration {
  std::string where;     // for people: the directory, or the key with its root and view
  std::string manifest;  // the manifest file it names
  std::string problem;   // why the registration itself is broken ("" when it is not)
};

// Every registration of `b` that is present: on Linux the per-user and the
// machine-wide directory, on Windows both keys in both registry views.
std::vector<Registration> FindRegistrations(const Browser& b);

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

bool IsAbsolutePath(const std::string& path);
bool FileExists(const std::string& path);
bool RemoveFile(const std::string& path, std::string* err);

// The whole content of a file. *missing tells a missing file from one that
// could not be read.
bool ReadWholeFile(const std::string& path, std::string* bytes, bool* missing, std::string* err);

}  // namespace tolvane::admin
