// Linux: a browser's registration is the manifest file in its directory.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/admin/hosts.h"
#include "shared/os/os.h"
#include "internal/platform/platform.h"

namespace tolvane::admin {
namespace {

std::string FileName() { return std::string(kHostName) + ".json"; }

bool BrowserDir(const Browser& b, bool system, std::string* dir, std::string* err) {
  if (system) {
    *dir = b.system_dir;
    return true;
  }
  // The Chromium family keeps its profiles in the XDG configuration
  // directory, ~/.config unless XDG_CONFIG_HOME names another; Firefox stays
  // in ~/.mozilla. A relative XDG_CONFIG_HOME is invalid and ignored, as the
  // XDG base directory rules say.
  constexpr std::string_view kConfig = ".config/";
  const std::string_view user_dir = b.user_dir;
  if (b.family == Family::Chromium && user_dir.starts_with(kConfig)) {
    const std::string config = os::Getenv("XDG_CONFIG_HOME");
    if (IsAbsolutePath(config)) {
      *dir = platform::Join({config, std::string(user_dir.substr(kConfig.size()))});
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

bool Register(const Browser&, const Placement&, const std::string&, std::string* done, std::string*) {
  done->clear();
  return true;
}

bool Unregister(const Browser& b, const Placement& p, std::string* manifest, std::string* done, std::string* err) {
  done->clear();
  manifest->clear();
  std::string path;
  if (!ManifestPlace(b, p, &path, err)) return false;
  if (FileExists(path)) *manifest = path;
  return true;
}

bool StillRegistered(const std::string&) { return false; }

std::vector<Registration> FindRegistrations(const Browser& b) {
  std::vector<Registration> found;
  for (bool system : {false, true}) {
    std::string dir, ignored;
    if (!BrowserDir(b, system, &dir, &ignored)) continue;
    const std::string path = platform::Join({dir, FileName()});
    if (FileExists(path)) found.push_back({dir, path, ""});
  }
  return found;
}

bool ResolveHelperPath(const std::string&, const std::string& path, std::string* resolved, std::string* err) {
  if (!IsAbsolutePath(path)) {
    *err = "\"" + path + "\" is not an absolute path, which browsers on Linux require";
    return false;
  }
  *resolved = path;
  return true;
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

}  // namespace tolvane::admin
