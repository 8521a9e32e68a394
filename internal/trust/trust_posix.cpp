// Linux: who may change a file, judged by owner and mode down from "/".
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/platform/platform.h"
#include "internal/trust/trust.h"

namespace tolvane::trust {
namespace {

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

}  // namespace

FileAccess InspectFile(const std::string& path, Use use) {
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
    // A program is started by the other accounts' browsers: executed, and
    // read as well when it is a script (its interpreter reads it).
    mode_t needed = first ? S_IROTH : S_IXOTH;
    if (first && use == Use::Run) {
      std::string ignored;
      const os::File program = os::OpenForReadNoWait(p, &ignored);
      needed = S_ISREG(s.st_mode) && program.valid() && os::IsScript(program) ? S_IROTH | S_IXOTH : S_IXOTH;
    }
    if ((s.st_mode & needed) != needed) {
      if (a.closed_to_others.empty()) {
        a.closed_to_others = p + " (mode " + Octal(s.st_mode) + ", " + owner + ") cannot be " +
                             (!first                  ? "searched"
                              : use == Use::Read      ? "read"
                              : needed == S_IXOTH     ? "run"
                                                      : "read and run") +
                             " by other accounts";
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

}  // namespace tolvane::trust
