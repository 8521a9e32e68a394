// Linux: a browser's registration is the manifest file in its directory.
// Register and Unregister (registration.h) are here too: they share the
// knowledge of Firefox's second machine-wide directory.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include <string_view>

#include "internal/browsers/manifest.h"
#include "internal/browsers/places.h"
#include "internal/browsers/profiles.h"
#include "internal/browsers/registration.h"
#include "internal/platform/platform.h"
#include "internal/trust/trust.h"
#include "shared/os/no_destructor.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"

namespace tolvane::browsers {
namespace {

std::string FileName() { return std::string(kHostName) + ".json"; }

std::string Parent(const std::string& path) {
  const std::string dir = platform::Dir(path);
  return dir.empty() ? "/" : dir;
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
      if (!os::IsAbsolutePath(chrome_config)) {
        *err = "CHROME_CONFIG_HOME (\"" + std::string(chrome_config) +
               "\") is not an absolute path, so the browser's place depends on where it is started (use --dir)";
        return false;
      }
      *dir = platform::Join({chrome_config, rest});
      return true;
    }
    const std::string config = os::Getenv("XDG_CONFIG_HOME");
    if (os::IsAbsolutePath(config)) {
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
  if (!os::ReadWholeFile(manifest, &bytes, &missing, err)) {
    *err = "read " + manifest + ": " + *err;
    return false;
  }
  const bool exists = os::ReadWholeFile(copy, &current, &missing, err);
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
  if (os::FileExists(path)) *manifest = path;
  if (b.family != Family::Firefox || !p.system || !p.dir.empty()) return true;
  // The copy goes whether or not a Firefox is still in /usr/lib64: it may
  // have been removed since.
  const std::string copy = Lib64Manifest();
  std::string bytes;
  bool missing = false;
  if (!os::ReadWholeFile(copy, &bytes, &missing, err)) {
    if (missing) return true;
    *err = "read " + copy + ": " + *err;
    return false;
  }
  if (!IsOurs(bytes)) return true;
  if (!os::RemoveFile(copy, err)) return false;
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
  r->present = os::FileExists(r->where);
  return true;
}

bool BrowserPresent(const Browser& b, std::string* looked) {
  std::vector<std::string> places;
  std::string dir, ignored;
  if (BrowserDir(b, false, &dir, &ignored)) places.push_back(Parent(dir));
  // Firefox's profiles may be in the XDG configuration directory, away from
  // the ~/.mozilla it reads hosts from.
  const std::string profiles = ProfileRoot(b);
  if (!profiles.empty() && std::find(places.begin(), places.end(), profiles) == places.end()) {
    places.push_back(profiles);
  }
  std::string_view programs = b.linux_programs;
  while (!programs.empty()) {
    const size_t colon = programs.find(':');
    places.emplace_back(programs.substr(0, colon));
    programs.remove_prefix(colon == std::string_view::npos ? programs.size() : colon + 1);
  }
  looked->clear();
  for (const std::string& place : places) {
    if (os::FileExists(place)) return true;
    *looked += (looked->empty() ? "no " : ", no ") + place;
  }
  return false;
}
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
    const trust::FileAccess a = trust::InspectFile(path);
    Registration r{place.dir, path, "", !place.system, place.other_builds};
    if (a.state == trust::FileAccess::State::Missing) continue;
    if (a.state == trust::FileAccess::State::Hidden) {
      r.problem = "cannot tell whether " + path + " exists: " + a.hidden_by + " cannot be searched by " +
                  trust::CurrentAccount();
    }
    found.push_back(r);
  }
  return found;
}

bool ResolveHelperPath(const std::string&, const std::string& path, std::string* resolved, std::string* err) {
  if (!os::IsAbsolutePath(path)) {
    *err = "\"" + path + "\" is not an absolute path, which browsers on Linux require";
    return false;
  }
  *resolved = path;
  return true;
}

std::string& MachineRoot() {
  static os::NoDestructor<std::string> root;
  return *root;
}

std::string UnderRoot(const std::string& path) { return MachineRoot() + path; }

}  // namespace tolvane::browsers
