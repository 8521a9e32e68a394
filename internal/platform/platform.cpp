#include "internal/platform/platform.h"

#include <algorithm>
#include <string_view>

#include "shared/os/no_destructor.h"

namespace tolvane::platform {

const FileDetail& WindowsConfig() {
  static const os::NoDestructor<FileDetail> windowsConfig(std::map<FileType, FileEntry>{
      {ConfigFileType, FileEntry{"tolvane-helper.conf", "C:\\ProgramData\\Tolvane\\tolvane-helper", {}, nullptr, 0644}},
      {ExecutableFileType,
       FileEntry{"tolvane-helper.exe", "C:\\ProgramData\\Tolvane\\tolvane-helper", {}, nullptr, 0755}},
      {LogFileType, FileEntry{"tolvane-helper.log", "C:\\Windows\\Temp\\tolvane-helper", {}, nullptr, 0744}},
  });
  return *windowsConfig;
}

FileEntry FileDetail::GetEntry(FileType t) const {
  auto it = rows_.find(t);
  return it == rows_.end() ? FileEntry{} : it->second;
}

std::string FileDetail::GetPath(FileType t) const {
  auto it = rows_.find(t);
  return it == rows_.end() ? std::string() : it->second.Path;
}

std::string FileDetail::GetLogPath(std::string* err) const {
  const FileEntry log = GetEntry(LogFileType);
  // The fallback is a directory named like the log file, inside the row's
  // directory, not that directory itself.
  const std::string fallback = Join({log.Path, log.Name});
  const std::string home = os::Getenv(HomeVariable());
  // A home that is not the running account's (root started with a user's
  // HOME, as "sudo -E" does) is the other account's ground: nothing is made
  // or written there, and the private fallback takes the log.
  if (!home.empty() && os::OwnedByCurrentUser(home)) {
    std::string user_dir = Join({home, PlatformUserLogPath()});
    std::string ignored;
    if (os::MakeDirs(user_dir, log.Mode, &ignored)) return user_dir;
  }
  // The fallback's parent is shared with every account (/tmp,
  // C:\Windows\Temp): another one may have made our directories there first.
  if (!os::MakePrivateDirs(Dir(log.Path), fallback, log.Mode, err)) return std::string();
  return fallback;
}

namespace {

bool IsSep(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// The volume name at the start of a Windows path: "C:" or "\\server\share".
size_t VolumeLength(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  if (p.size() >= 3 && IsSep(p[0], true) && IsSep(p[1], true) && !IsSep(p[2], true) && p[2] != '.') {
    size_t i = 3;
    while (i < p.size() && !IsSep(p[i], true)) ++i;  // server
    if (i < p.size()) {
      ++i;
      size_t share = i;
      while (i < p.size() && !IsSep(p[i], true)) ++i;  // share
      if (i > share) return i;
    }
  }
  return 0;
}

std::string Clean(const std::string& path, bool windows) {
  const char sep = windows ? '\\' : '/';
  size_t vol = windows ? VolumeLength(path) : 0;
  std::string out = path.substr(0, vol);
  if (windows) {
    for (char& c : out) if (c == '/') c = '\\';
  }
  // Views into `path`: every start-up joins a few paths, and a string per
  // element was most of what that cost.
  const std::string_view rest = std::string_view(path).substr(vol);
  bool rooted = !rest.empty() && IsSep(rest[0], windows);
  std::vector<std::string_view> parts;
  out.reserve(path.size() + 1);
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !IsSep(rest[j], windows)) ++j;
    std::string_view part = rest.substr(i, j - i);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  if (rooted) out += sep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  if (out.empty()) return ".";
  if (vol > 0 && out.size() == vol) out += '.';
  return out;
}

// Whether a POSIX path already is what Clean makes of it: no empty, "." or
// ".." element and no separator at its end, except as the whole root "/".
// The paths start-up joins are, and skip the work of taking them apart.
bool CleanPosix(std::string_view p) {
  if (p.empty()) return false;
  if (p == "/") return true;
  size_t i = p[0] == '/' ? 1 : 0;
  for (;;) {
    const size_t j = std::min(p.find('/', i), p.size());
    const std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == "." || part == "..") return false;
    if (j == p.size()) return true;
    i = j + 1;
  }
}

std::string JoinWith(const std::vector<std::string>& elements, bool windows) {
  size_t size = 0;
  for (const std::string& e : elements) size += e.size() + 1;
  std::string joined;
  joined.reserve(size);
  bool any = false;
  for (const std::string& e : elements) {
    if (e.empty()) continue;
    // A separator already there at the seam is the one Clean would keep.
    if (any && (windows || (joined.back() != '/' && e.front() != '/'))) joined += windows ? '\\' : '/';
    joined += e;
    any = true;
  }
  if (!any) return std::string();
  if (!windows && CleanPosix(joined)) return joined;
  return Clean(joined, windows);
}

}  // namespace

std::string JoinWindows(const std::vector<std::string>& elements) { return JoinWith(elements, true); }
std::string JoinPosix(const std::vector<std::string>& elements) { return JoinWith(elements, false); }

}  // namespace tolvane::platform
