// Linux: a browser's registration is the manifest file in its directory.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "cmd/admin/hosts.h"
#include "shared/os/no_destructor.h"
#include "shared/os/os.h"
#include "internal/platform/platform.h"

namespace tolvane::admin {
namespace {

std::string FileName() { return std::string(kHostName) + ".json"; }

std::string Octal(mode_t mode) {
  char buf[8];
  snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

std::string Parent(const std::string& path) {
  const std::string dir = platform::Dir(path);
  return dir.empty() ? "/" : dir;
}

// The first directory on the way to `path` that this account cannot search.
std::string FirstClosedDir(const std::string& path) {
  std::string prefix;
  size_t i = 0;
  while ((i = path.find('/', i + 1)) != std::string::npos) {
    prefix = path.substr(0, i);
    if (::access(prefix.c_str(), X_OK) != 0 && errno == EACCES) return prefix;
  }
  return Parent(path);
}

std::string& TestRoot() {
  static os::NoDestructor<std::string> root;
  return *root;
}

// Firefox reads one machine-wide directory, fixed when it is built: Fedora
// and RHEL build theirs with HAVE_USR_LIB64_DIR (their package's build recipe), which
// makes it /usr/lib64/mozilla, and install it in /usr/lib64/firefox;
// Mozilla's own builds, Debian's and most others read /usr/lib/mozilla. A
// /usr/lib64 without a firefox in it (Debian has an empty one) says nothing.
constexpr const char* kLib64Firefox = "/usr/lib64/firefox";
constexpr const char* kLib64FirefoxHosts = "/usr/lib64/mozilla/native-messaging-hosts";
constexpr const char* kLib64Builds = "Firefox builds in /usr/lib64 (Fedora's, RHEL's; none here)";
constexpr const char* kOtherBuilds = "Firefox builds other than /usr/lib64/firefox (Mozilla's own)";

bool FirefoxInLib64() {
  struct stat st;
  return ::stat(UnderRoot(kLib64Firefox).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Lib64Manifest() { return platform::Join({UnderRoot(kLib64FirefoxHosts), FileName()}); }

bool IsOurs(std::string_view bytes) {
  if (HasByteOrderMark(bytes)) bytes.remove_prefix(3);
  Manifest m;
  std::string ignored;
  return ParseManifest(bytes, &m, &ignored) && m.name == kHostName;
}

bool BrowserDir(const Browser& b, bool system, std::string* dir, std::string* err) {
  if (system) {
    *dir = UnderRoot(b.system_dir);
    return true;
  }
  // The Chromium family keeps its profiles in CHROME_CONFIG_HOME when that
  // is set, else in the XDG configuration directory, ~/.config unless
  // XDG_CONFIG_HOME names another (Chromium's chrome_paths_linux.cc);
  // Firefox stays in ~/.mozilla. A relative XDG_CONFIG_HOME is invalid and
  // ignored, as the XDG base directory rules say; a relative
  // CHROME_CONFIG_HOME the browser takes as it is, relative to wherever it
  // was started, which no one can register for.
  constexpr std::string_view kConfig = ".config/";
  const std::string_view user_dir = b.user_dir;
  if (b.family == Family::Chromium && user_dir.starts_with(kConfig)) {
    const std::string rest(user_dir.substr(kConfig.size()));
    // Set at all, even empty, it wins.
    if (const char* chrome_config = ::getenv("CHROME_CONFIG_HOME")) {
      if (!IsAbsolutePath(chrome_config)) {
        *err = "CHROME_CONFIG_HOME (\"" + std::string(chrome_config) +
               "\") is not an absolute path, so the browser's place depends on where it is started (use --dir)";
        return false;
      }
      *dir = platform::Join({chrome_config, rest});
      return true;
    }
    const std::string config = os::Getenv("XDG_CONFIG_HOME");
    if (IsAbsolutePath(config)) {
      *dir = platform::Join({config, rest});
      return true;
    }
  }
  const std::string home = os::Getenv("HOME");
  if (home.empty()) {
    *err = "HOME is not set, so there is no per-user directory (use --system or --dir)";
    return false;
  }
  *dir = platform::Join({home, b.user_dir});
  return true;
}

}  // namespace

bool ManifestPlace(const Browser& b, const Placement& p, std::string* path, std::string* err) {
  std::string dir = p.dir;
  if (dir.empty() && !BrowserDir(b, p.system, &dir, err)) return false;
  *path = platform::Join({dir, FileName()});
  return true;
}

bool Register(const Browser& b, const Placement& p, const std::string& manifest, std::string* done,
              std::string* err) {
  done->clear();
  if (b.family != Family::Firefox || !p.system || !p.dir.empty() || !FirefoxInLib64()) return true;
  // This machine's Firefox reads only /usr/lib64/mozilla: it gets the same
  // manifest there.
  const std::string copy = Lib64Manifest();
  std::string bytes, current;
  bool missing = false;
  if (!ReadWholeFile(manifest, &bytes, &missing, err)) {
    *err = "read " + manifest + ": " + *err;
    return false;
  }
  const bool exists = ReadWholeFile(copy, &current, &missing, err);
  if (!exists && !missing) {
    *err = "read " + copy + ": " + *err;
    return false;
  }
  if (exists && current == bytes) return true;
  if (exists && !IsOurs(current)) {
    *err = copy + " (read by the Firefox in " + kLib64Firefox + ") exists and is not a manifest of " + kHostName +
           "; left alone (remove it, then install again)";
    return false;
  }
  if (!os::MakeDirsFor(platform::Dir(copy), 0755, os::DirAccess::Exact, err) ||
      !os::WriteFileAtomically(copy, bytes, 0644, true, err)) {
    return false;
  }
  *done = std::string(exists ? "updated " : "wrote ") + copy + ", the copy that the Firefox in " + kLib64Firefox +
          " reads";
  return true;
}

bool Unregister(const Browser& b, const Placement& p, std::string* manifest, std::string* done, std::string* err) {
  done->clear();
  manifest->clear();
  std::string path;
  if (!ManifestPlace(b, p, &path, err)) return false;
  if (FileExists(path)) *manifest = path;
  if (b.family != Family::Firefox || !p.system || !p.dir.empty()) return true;
  // The copy goes whether or not a Firefox is still in /usr/lib64: it may
  // have been removed since.
  const std::string copy = Lib64Manifest();
  std::string bytes;
  bool missing = false;
  if (!ReadWholeFile(copy, &bytes, &missing, err)) {
    if (missing) return true;
    *err = "read " + copy + ": " + *err;
    return false;
  }
  if (!IsOurs(bytes)) return true;
  if (!RemoveFile(copy, err)) return false;
  *done = "removed " + copy;
  return true;
}

bool StillRegistered(const std::string&) { return false; }

bool RegistrationOf(const Browser& b, const Placement& p, SharedRegistration* r, std::string* err) {
  *r = SharedRegistration{};
  if (!ManifestPlace(b, p, &r->where, err)) return false;
  for (const Browser& other : Browsers()) {
    std::string path, ignored;
    if (ManifestPlace(other, p, &path, &ignored) && path == r->where) r->readers.push_back(&other);
  }
  r->present = FileExists(r->where);
  return true;
}

bool BrowserPresent(const Browser& b, std::string* looked) {
  std::vector<std::string> places;
  std::string dir, ignored;
  if (BrowserDir(b, false, &dir, &ignored)) places.push_back(Parent(dir));
  std::string_view programs = b.linux_programs;
  while (!programs.empty()) {
    const size_t colon = programs.find(':');
    places.emplace_back(programs.substr(0, colon));
    programs.remove_prefix(colon == std::string_view::npos ? programs.size() : colon + 1);
  }
  looked->clear();
  for (const std::string& place : places) {
    if (FileExists(place)) return true;
    *looked += (looked->empty() ? "no " : ", no ") + place;
  }
  return false;
}
void SetRootForTesting(const std::string& root) { TestRoot() = root; }

// A machine-wide place: below "/", or below the directory a test put there.
std::string UnderRoot(const std::string& path) { return TestRoot() + path; }

std::vector<Registration> FindRegistrations(const Browser& b) {
  struct Place {
    std::string dir;
    bool system;
    std::string other_builds;
  };
  std::vector<Place> places;
  for (bool system : {false, true}) {
    std::string dir, ignored;
    if (BrowserDir(b, system, &dir, &ignored)) places.push_back({dir, system, ""});
  }
  if (b.family == Family::Firefox) {
    // Both machine-wide directories: the one this machine's Firefox reads
    // first, the other for other builds.
    const Place lib64{UnderRoot(kLib64FirefoxHosts), true, ""};
    if (FirefoxInLib64()) {
      places.back().other_builds = kOtherBuilds;
      places.insert(places.end() - 1, lib64);
    } else {
      places.push_back(lib64);
      places.back().other_builds = kLib64Builds;
    }
  }
  std::vector<Registration> found;
  for (const Place& place : places) {
    const std::string path = platform::Join({place.dir, FileName()});
    const FileAccess a = InspectFile(path);
    Registration r{place.dir, path, "", !place.system, place.other_builds};
    if (a.state == FileAccess::State::Missing) continue;
    if (a.state == FileAccess::State::Hidden) {
      r.problem = "cannot tell whether " + path + " exists: " + a.hidden_by + " cannot be searched by " +
                  CurrentAccount();
    }
    found.push_back(r);
  }
  return found;
}

std::vector<PolicySource> ReadPolicies(const Browser& b) {
  if (b.policy_dir == nullptr) return {};
  return ReadPolicyFiles(b.policy_dir);
}

FileAccess InspectFile(const std::string& path) {
  FileAccess a;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == EACCES) {
      a.state = FileAccess::State::Hidden;
      a.hidden_by = FirstClosedDir(path);
    }
    return a;
  }
  a.state = FileAccess::State::Present;
  // What is judged is the file the name leads to, and the directories that
  // hold it: whoever can rename one of them can put another file there.
  char real[PATH_MAX];
  std::string p = ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
  const uid_t me = ::geteuid();
  uid_t below_owner = 0;
  for (bool first = true;; first = false) {
    struct stat s;
    if (::lstat(p.c_str(), &s) != 0) break;
    const std::string owner = "uid " + std::to_string(s.st_uid);
    if (s.st_uid != 0 && s.st_uid != me) {
      if (a.foreign_owner.empty()) a.foreign_owner = p + " belongs to " + owner;
      a.foreign_paths.push_back(p);
    }
    // A sticky directory (/tmp) lets nobody but the owner rename an entry.
    const bool sticky_ok = !first && (s.st_mode & S_ISVTX) && (below_owner == 0 || below_owner == me);
    const bool group_w = (s.st_mode & S_IWGRP) && s.st_gid != 0;
    if (!sticky_ok && (group_w || (s.st_mode & S_IWOTH))) {
      if (a.open_to_others.empty()) {
        a.open_to_others = p + " (mode " + Octal(s.st_mode) + ") can be changed by " +
                           ((s.st_mode & S_IWOTH) ? std::string("every account")
                                                  : "group " + std::to_string(s.st_gid));
      }
      a.open_paths.push_back(p);
    }
    if (!(s.st_mode & (first ? S_IROTH : S_IXOTH))) {
      if (a.closed_to_others.empty()) {
        a.closed_to_others = p + " (mode " + Octal(s.st_mode) + ", " + owner + ") cannot be " +
                             (first ? "read" : "searched") + " by other accounts";
      }
      a.closed_paths.push_back(p);
    }
    if (p == "/") break;
    below_owner = s.st_uid;
    p = Parent(p);
  }
  return a;
}

bool RunningElevated() { return ::geteuid() == 0; }

std::string CurrentAccount() { return "uid " + std::to_string(::geteuid()); }

bool ResolveHelperPath(const std::string&, const std::string& path, std::string* resolved, std::string* err) {
  if (!IsAbsolutePath(path)) {
    *err = "\"" + path + "\" is not an absolute path, which browsers on Linux require";
    return false;
  }
  *resolved = path;
  return true;
}

bool ReadInstallerValues(std::map<std::string, std::string>*, std::string* err) {
  *err = "--installer is for the Windows installer's own action";
  return false;
}

bool UpdateInstallerValue(const std::string&, const std::string&, std::string*) { return true; }

std::vector<std::string> CompanionPrograms(const std::string& helper) {
  return {platform::Join({Parent(helper), "tolvane-helper-fetch"})};
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool RemoveFile(const std::string& path, std::string* err) {
  if (::unlink(path.c_str()) == 0) return true;
  *err = "remove " + path + ": " + os::ErrorText(errno);
  return false;
}

bool RemoveEmptyDir(const std::string& path, std::string* err) {
  if (::rmdir(path.c_str()) == 0) return true;
  *err = "remove " + path + ": " + os::ErrorText(errno);
  return false;
}

}  // namespace tolvane::admin
