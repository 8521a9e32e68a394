// POSIX side of the operating-system layer.
#include "shared/os/os.h"
#include "shared/os/paths.h"
#include "shared/os/no_destructor.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace tolvane::os {

void File::CloseOwned(intptr_t handle) { ::close(static_cast<int>(handle)); }

File File::Stdin() { return File(0, false); }
File File::Stdout() { return File(1, false); }
File File::Stderr() { return File(2, false); }

bool File::Read(void* buf, size_t n, size_t* got, std::string* err) {
  *got = 0;
  for (;;) {
    ssize_t r = ::read(static_cast<int>(handle_), buf, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return true;
    }
    if (errno == EINTR) continue;
    *err = ErrorText(errno);
    return false;
  }
}

bool File::WriteAll(const void* buf, size_t n, std::string* err) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::write(static_cast<int>(handle_), p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      *err = ErrorText(errno);
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool File::Sync(std::string* err) {
  if (::fsync(static_cast<int>(handle_)) != 0) {
    *err = ErrorText(errno);
    return false;
  }
  return true;
}

namespace {

// A descriptor owned for the length of one walk.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

bool OursOrRoot(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Group write counts only for a group other than root's.
bool WritableByOthers(const struct stat& st) {
  return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
}

// Whether an entry owned by `entry_uid` in the directory `dir` can be
// replaced, renamed or made by nobody but root and us: the directory is
// root's or ours and nobody else can write it, or it is sticky (as /tmp
// is) and the entry itself is root's or ours.
bool EntryFixed(const struct stat& dir, uid_t entry_uid) {
  if (!OursOrRoot(dir.st_uid)) return false;
  if (!WritableByOthers(dir)) return true;
  return (dir.st_mode & S_ISVTX) != 0 && OursOrRoot(entry_uid);
}

std::string Octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Why another account could change what `path` (with `st`) is: its owner,
// else who may write it; "" when nobody can.
std::string WhoCanChange(const std::string& path, const struct stat& st, bool sticky_ok) {
  if (!OursOrRoot(st.st_uid)) return path + " belongs to uid " + std::to_string(st.st_uid);
  if (WritableByOthers(st) && !sticky_ok) {
    return path + " (mode " + Octal(st.st_mode) + ") can be changed by " +
           ((st.st_mode & S_IWOTH) ? std::string("every account") : "group " + std::to_string(st.st_gid));
  }
  return "";
}

std::string Below(const std::string& shown, const std::string& name) {
  if (shown.empty()) return name;
  return shown.back() == '/' ? shown + name : shown + "/" + name;
}

std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i && path.substr(i, j - i) != ".") parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// How a walk treats what it meets.
struct WalkRule {
  bool create = false;  // make missing directories, with `mode` (before the umask)
  mode_t mode = 0755;
  bool exact = false;   // created directories get exactly `mode` (fchmod on what was opened)
  bool judge = false;   // every directory must be one nobody but root and us can change
  bool private_dirs = false;  // every directory must be ours, closed to others' writes, and no link
};

// Where a walk stands: an O_PATH descriptor of a directory, its status and
// its name for messages.
struct Place {
  Fd fd;
  struct stat st {};
  std::string shown;
};

bool OpenStart(const std::string& path, Place* at, std::string* err) {
  const bool absolute = !path.empty() && path[0] == '/';
  at->fd = Fd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Through a temporary: GCC 12 warns, wrongly, on assigning a one-character
  // literal to a string once this is inlined.
  at->shown = std::string(absolute ? "/" : "");
  if (at->fd.get() < 0 || ::fstat(at->fd.get(), &at->st) != 0) {
    *err = "open " + std::string(absolute ? "/" : ".") + ": " + ErrorText(errno);
    return false;
  }
  return true;
}

// Follows the link `name` in `at` when nobody but root and we could have
// put it there: its target's words go in front of `rest`. Returns false
// with `err` otherwise.
bool FollowLink(Place* at, const std::string& name, const struct stat& link, std::vector<std::string>* rest,
                int* links, const WalkRule& rule, std::string* err) {
  const std::string here = Below(at->shown, name);
  if (rule.private_dirs || !EntryFixed(at->st, link.st_uid)) {
    *err = rule.private_dirs ? "mkdir " + here + ": not a private directory of the current user"
                             : here + " is a symbolic link in a directory another account can change";
    return false;
  }
  if (++*links > 40) {
    *err = "open " + here + ": " + ErrorText(ELOOP);
    return false;
  }
  char target[PATH_MAX];
  const ssize_t n = ::readlinkat(at->fd.get(), name.c_str(), target, sizeof target - 1);
  if (n < 0) {
    *err = "readlink " + here + ": " + ErrorText(errno);
    return false;
  }
  const std::string t(target, static_cast<size_t>(n));
  if (!t.empty() && t[0] == '/' && !OpenStart(t, at, err)) return false;
  std::vector<std::string> parts = Split(t);
  rest->insert(rest->begin(), parts.begin(), parts.end());
  return true;
}

// Walks from `at` through the directories `parts`, one at a time, never
// looking a name up twice: each is opened without following a link, judged
// on what was opened, and is the base of the next. A link is followed only
// where nobody but root and we could have made it.
bool WalkDirs(Place* at, std::vector<std::string> parts, const WalkRule& rule, int* links, std::string* err) {
  while (!parts.empty()) {
    const std::string name = parts.front();
    parts.erase(parts.begin());
    const std::string here = Below(at->shown, name);
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next(::openat(at->fd.get(), name.c_str(), flags));
    bool created = false;
    if (next.get() < 0 && errno == ENOENT && rule.create) {
      if (::mkdirat(at->fd.get(), name.c_str(), rule.mode) == 0) {
        created = true;
      } else if (errno != EEXIST) {
        *err = "mkdir " + here + ": " + ErrorText(errno);
        return false;
      }
      next = Fd(::openat(at->fd.get(), name.c_str(), flags));
    }
    if (next.get() < 0) {
      const int e = errno;
      struct stat ls;
      if (::fstatat(at->fd.get(), name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode)) {
        if (!FollowLink(at, name, ls, &parts, links, rule, err)) return false;
        continue;
      }
      *err = (rule.create ? "mkdir " : "open ") + here + ": " + ErrorText(e);
      return false;
    }
    struct stat st;
    if (::fstat(next.get(), &st) != 0) {
      *err = "stat " + here + ": " + ErrorText(errno);
      return false;
    }
    if (created) {
      // Between mkdirat and openat the name could have been swapped for a
      // directory of another account's: only our own gets the mode.
      if (st.st_uid != ::geteuid()) {
        *err = "mkdir " + here + ": replaced by another account's directory while it was made";
        return false;
      }
      if (rule.exact) {
        Fd writable(::openat(next.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (writable.get() < 0 || ::fchmod(writable.get(), rule.mode) != 0 || ::fstat(next.get(), &st) != 0) {
          *err = "chmod " + here + ": " + ErrorText(errno);
          return false;
        }
      }
    }
    if (rule.judge) {
      if (!EntryFixed(at->st, st.st_uid)) {
        *err = WhoCanChange(at->shown, at->st, false);
        if (err->empty()) *err = here + " belongs to uid " + std::to_string(st.st_uid);
        return false;
      }
      const std::string why = WhoCanChange(here, st, false);
      if (!why.empty() && !((st.st_mode & S_ISVTX) && OursOrRoot(st.st_uid))) {
        *err = why;
        return false;
      }
    }
    // A directory to make or use for our own files, where another account
    // may create one first (as in /tmp), must be ours, or root's: nobody
    // else could have made one that root owns. A private one must be ours.
    const bool shared_parent = rule.create && (at->st.st_mode & S_IWOTH) != 0;
    const bool owner_ok = rule.private_dirs ? st.st_uid == ::geteuid() : OursOrRoot(st.st_uid);
    if ((rule.private_dirs || shared_parent) && (!owner_ok || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
      *err = "mkdir " + here + ": not a private directory of the current user";
      return false;
    }
    at->fd = std::move(next);
    at->st = st;
    at->shown = here;
  }
  return true;
}

bool OpenDir(const std::string& path, const WalkRule& rule, Place* at, std::string* err) {
  if (path.empty()) {
    *err = (rule.create ? "mkdir : " : "open : ") + ErrorText(ENOENT);
    return false;
  }
  int links = 0;
  return OpenStart(path, at, err) && WalkDirs(at, Split(path), rule, &links, err);
}

// The directory part and the last name of `path`.
void SplitLast(const std::string& path, std::string* dir, std::string* name) {
  const size_t slash = path.rfind('/');
  *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes the entry `path` (a directory when `dir`), reached as MakeDirs
// reaches directories: its parent is opened by a walk that judges each
// directory on the way (a link followed only where nobody but root and we
// could have made it, and no directory another account can change), and the
// entry is unlinked in what was opened, never by its name again.
bool RemoveEntry(const std::string& path, bool dir, std::string* err) {
  std::string parent, name;
  SplitLast(path, &parent, &name);
  WalkRule rule;
  rule.judge = true;
  Place at;
  std::string why;
  if (!OpenDir(parent, rule, &at, &why)) {
    *err = "remove " + path + ": " + why;
    return false;
  }
  if (::unlinkat(at.fd.get(), name.c_str(), dir ? AT_REMOVEDIR : 0) != 0) {
    *err = "remove " + path + ": " + ErrorText(errno);
    return false;
  }
  return true;
}

// The directory that MakeDirs or MakePrivateDirs made last, kept open for
// the file that is usually opened in it next (start-up makes the log
// directory, then opens the log file in it): OpenForAppend takes it instead
// of walking the same names again. The walk that made it checked at least
// what OpenForAppend's own walk checks, and the descriptor is the very
// directory it checked, wherever it has been moved since.
struct LastMade {
  std::mutex mu;
  std::string path;
  Place at;
};

LastMade& Made() {
  static NoDestructor<LastMade> made;
  return *made;
}

void KeepMade(const std::string& path, Place* at) {
  LastMade& m = Made();
  std::lock_guard<std::mutex> lock(m.mu);
  m.path = path;
  m.at = std::move(*at);
}

// The directory `path` as it was made last, once; false when it was not.
bool TakeMade(const std::string& path, Place* at) {
  LastMade& m = Made();
  std::lock_guard<std::mutex> lock(m.mu);
  if (m.at.fd.get() < 0 || m.path != path) return false;
  *at = std::move(m.at);
  m.at.fd = Fd(-1);
  m.path.clear();
  return true;
}

bool MakeDirChain(const std::string& path, uint32_t mode, bool exact, std::string* err) {
  WalkRule rule;
  rule.create = true;
  rule.mode = mode & 07777;
  rule.exact = exact;
  Place at;
  if (!OpenDir(path, rule, &at, err)) return false;
  KeepMade(path, &at);
  return true;
}

// Removes the open descriptor's entry `name` only if it still is the file
// we made.
void UnlinkOurs(int dir, const std::string& name, const struct stat& made) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == made.st_ino &&
      st.st_dev == made.st_dev) {
    ::unlinkat(dir, name.c_str(), 0);
  }
}

}  // namespace

namespace {

// OpenForAppend, with the status of the file it opened in *st.
File OpenForAppendStat(const std::string& path, struct stat* st, std::string* err) {
  // The directory by descriptor, then the file inside it: never through a
  // link (O_NOFOLLOW), and never anything but a regular file (a FIFO
  // planted there would hold the open until someone reads it).
  std::string dir, name;
  SplitLast(path, &dir, &name);
  Place at;
  std::string werr;
  if (!TakeMade(dir, &at) && !OpenDir(dir, WalkRule{}, &at, &werr)) {
    *err = "open " + path + ": " + werr;
    return File();
  }
  Fd fd(::openat(at.fd.get(), name.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666));
  if (fd.get() < 0) {
    *err = "open " + path + ": " + ErrorText(errno);
    return File();
  }
  if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) {
    *err = "open " + path + ": not a regular file";
    return File();
  }
  ::fcntl(fd.get(), F_SETFL, O_WRONLY | O_APPEND);
  return File::Adopt(fd.release(), true);
}

}  // namespace

File OpenForAppend(const std::string& path, std::string* err) {
  struct stat st;
  return OpenForAppendStat(path, &st, err);
}

File OpenLogForAppend(const std::string& path, uint64_t limit, std::string* err) {
  std::string dir, name;
  SplitLast(path, &dir, &name);
  for (int attempt = 0;; ++attempt) {
    struct stat st;
    File f = OpenForAppendStat(path, &st, err);
    if (!f.valid() || attempt >= 3 || static_cast<uint64_t>(st.st_size) <= limit) return f;
    // One process renames; the rest wait on the lock, then find another
    // file under the name and simply open that.
    const int fd = static_cast<int>(f.handle());
    if (::flock(fd, LOCK_EX) != 0) return f;
    Place at;
    std::string ignored;
    struct stat now;
    if (OpenDir(dir, WalkRule{}, &at, &ignored) &&
        ::fstatat(at.fd.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
        now.st_dev == st.st_dev) {
      ::renameat(at.fd.get(), name.c_str(), at.fd.get(), (name + ".1").c_str());
    }
    ::flock(fd, LOCK_UN);
  }
}

File OpenForRead(const std::string& path, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = "open " + path + ": " + ErrorText(errno);
    return File();
  }
  return File::Adopt(fd, true);
}

File OpenForReadNoWait(const std::string& path, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *err = "open " + path + ": " + ErrorText(errno);
    return File();
  }
  return File::Adopt(fd, true);
}

File OpenRegularForRead(const std::string& path, std::string* err) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (fd.get() < 0) {
    *err = "open " + path + ": " + ErrorText(errno);
    return File();
  }
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = "open " + path + ": not a regular file";
    return File();
  }
  return File::Adopt(fd.release(), true);
}

namespace {

// Why the name `name` in the directory `dir` (`shown` for people) did not
// open with errno `e`: a link, which is never followed there, or what the
// open said. A name that is not there, or is no directory where the walk
// needs one, is *missing.
ReadResult NotOpenedBelow(int dir, const std::string& name, const std::string& shown, int e, bool* missing,
                          std::string* err) {
  struct stat ls;
  if (::fstatat(dir, name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode)) {
    *err = shown + " is a symbolic link, not followed";
  } else {
    *missing = e == ENOENT || e == ENOTDIR;
    *err = "open " + shown + ": " + ErrorText(e);
  }
  return ReadResult::OpenFailed;
}

}  // namespace

ReadResult ReadFileBelow(const std::string& base, const std::string& rest, size_t limit, std::string* bytes,
                         bool* missing, std::string* err) {
  bytes->clear();
  *missing = false;
  Place at;
  if (!OpenDir(base, WalkRule{}, &at, err)) return ReadResult::OpenFailed;
  std::vector<std::string> parts = Split(rest);
  if (parts.empty()) {
    *err = "open " + base + ": not a regular file";
    return ReadResult::OpenFailed;
  }
  // ".." would climb out of `base` into whatever the data chose.
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
    *err = "open " + Below(at.shown, rest) + ": names \"..\", not followed";
    return ReadResult::OpenFailed;
  }
  const std::string name = parts.back();
  parts.pop_back();
  for (const std::string& part : parts) {
    const std::string here = Below(at.shown, part);
    Fd next(::openat(at.fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return NotOpenedBelow(at.fd.get(), part, here, errno, missing, err);
    at.fd = std::move(next);
    at.shown = here;
  }
  const std::string shown = Below(at.shown, name);
  // Nobody but root makes devices, so what opens here without following a
  // link is a file, a directory or a FIFO, which O_NONBLOCK opens at once.
  Fd fd(::openat(at.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return NotOpenedBelow(at.fd.get(), name, shown, errno, missing, err);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = "open " + shown + ": not a regular file";
    return ReadResult::OpenFailed;
  }
  File f = File::Adopt(fd.release(), true);
  return ReadBounded(&f, limit, bytes, err);
}

File CreateForWrite(const std::string& path, bool overwrite, std::string* err) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    *err = "open " + path + ": " + ErrorText(errno);
    return File();
  }
  return File::Adopt(fd, true);
}

bool MakeDirs(const std::string& path, uint32_t mode, std::string* err) {
  return MakeDirChain(path, mode, false, err);
}

bool MakeDirsFor(const std::string& path, uint32_t mode, DirAccess, std::string* err) {
  return MakeDirChain(path, mode, true, err);
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, uint32_t mode, bool replace,
                         std::string* err) {
  std::string dir, base;
  SplitLast(path, &dir, &base);
  // The directory is opened once; the temporary file is made, renamed and
  // (on failure) removed inside that very directory, whatever happens to
  // the names above it meanwhile.
  Place at;
  if (!OpenDir(dir, WalkRule{}, &at, err)) return false;
  const int dfd = at.fd.get();
  // Created exclusively: whatever another account planted under the name
  // makes the attempt fail, and the next one takes an unpredictable name.
  std::string temp;
  Fd fd;
  for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
    temp = "." + base + ".tmp";
    if (attempt > 0) {
      uint64_t r = 0;
      if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        r = (static_cast<uint64_t>(::getpid()) << 20) ^ static_cast<uint64_t>(attempt);
      }
      char suffix[20];
      std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(r));
      temp += suffix;
    }
    fd = Fd(::openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (fd.get() < 0 && errno != EEXIST) break;
  }
  const std::string temp_path = Below(dir, temp);
  if (fd.get() < 0) {
    *err = "create " + temp_path + ": " + ErrorText(errno);
    return false;
  }
  struct stat made {};
  ::fstat(fd.get(), &made);
  File f = File::Adopt(fd.release(), true);
  std::string werr;
  bool ok = true;
  if (::fchmod(static_cast<int>(f.handle()), mode & 07777) != 0) {
    werr = "chmod " + temp_path + ": " + ErrorText(errno);
    ok = false;
  }
  if (ok && (!f.WriteAll(bytes.data(), bytes.size(), &werr) || !f.Sync(&werr))) {
    werr = "write " + temp_path + ": " + werr;
    ok = false;
  }
  f = File();
  if (ok && replace && ::renameat(dfd, temp.c_str(), dfd, base.c_str()) != 0) {
    werr = "rename " + temp_path + " to " + path + ": " + ErrorText(errno);
    ok = false;
  }
  // A second name for the new file, which fails on anything at `path`.
  if (ok && !replace) {
    if (::linkat(dfd, temp.c_str(), dfd, base.c_str(), 0) != 0) {
      werr = errno == EEXIST ? path + " exists" : "link " + temp_path + " to " + path + ": " + ErrorText(errno);
      ok = false;
    }
    UnlinkOurs(dfd, temp, made);
  }
  if (!ok) {
    UnlinkOurs(dfd, temp, made);
    *err = werr;
    return false;
  }
  // The new name is durable once the directory is.
  Fd sync(::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (sync.get() >= 0) ::fsync(sync.get());
  return true;
}

bool MakePrivateDirs(const std::string& base, const std::string& path, uint32_t mode, std::string* err) {
  if (base.empty() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0 ||
      (base.back() != '/' && path[base.size()] != '/')) {
    *err = "mkdir " + path + ": not below " + base;
    return false;
  }
  Place at;
  if (!OpenDir(base, WalkRule{}, &at, err)) return false;
  WalkRule rule;
  rule.create = true;
  rule.mode = mode & 07777;
  rule.private_dirs = true;
  int links = 0;
  if (!WalkDirs(&at, Split(std::string_view(path).substr(base.size())), rule, &links, err)) return false;
  KeepMade(path, &at);
  return true;
}

File OpenProgram(const std::string& path, std::string* why) {
  WalkRule rule;
  rule.judge = true;
  Place at;
  std::string dir, name;
  SplitLast(path, &dir, &name);
  int links = 0;
  if (!OpenStart(dir, &at, why)) return File();
  // "/" itself must be beyond others' reach as well.
  if (std::string w = WhoCanChange("/", at.st, false); dir[0] == '/' && !w.empty()) {
    *why = w;
    return File();
  }
  if (!WalkDirs(&at, Split(dir), rule, &links, why)) return File();
  for (;;) {
    const std::string here = Below(at.shown, name);
    struct stat st;
    if (::fstatat(at.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      // A link in a directory judged safe: its target is judged in turn.
      std::vector<std::string> parts;
      if (!FollowLink(&at, name, st, &parts, &links, rule, why)) return File();
      if (parts.empty()) {
        *why = here + " is a link to no file";
        return File();
      }
      name = parts.back();
      parts.pop_back();
      if (!WalkDirs(&at, parts, rule, &links, why)) return File();
      continue;
    }
    // Opened for reading (never blocking, whatever it is), so that the
    // starter can tell a script, whose interpreter reads it by descriptor.
    Fd fd(::openat(at.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
      *why = here + ": " + ErrorText(errno);
      return File();
    }
    if (!S_ISREG(st.st_mode)) {
      *why = here + " is not a regular file";
      return File();
    }
    if (!EntryFixed(at.st, st.st_uid)) {
      *why = WhoCanChange(at.shown, at.st, false);
      if (why->empty()) *why = here + " belongs to uid " + std::to_string(st.st_uid);
      return File();
    }
    if (std::string w = WhoCanChange(here, st, false); !w.empty()) {
      *why = w;
      return File();
    }
    return File::Adopt(fd.release(), true);
  }
}

bool IsScript(const File& program) {
  char head[2];
  return ::pread(static_cast<int>(program.handle()), head, 2, 0) == 2 && head[0] == '#' && head[1] == '!';
}

bool OwnedByCurrentUser(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

std::string Getenv(const char* name) {
  const char* v = ::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string ProgramDir(const std::string& program) {
  char real[PATH_MAX];
  const std::string file = ::realpath(program.c_str(), real) != nullptr ? std::string(real) : program;
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

bool RunningProgramDir(std::string* dir, std::string* err) {
  std::string self;
  if (!ExecutablePath(&self, err)) return false;
  *dir = ProgramDir(self);
  return true;
}

bool ExecutablePath(std::string* path, std::string* err) {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) {
    *err = "readlink /proc/self/exe: " + ErrorText(errno);
    return false;
  }
  path->assign(buf, static_cast<size_t>(n));
  return true;
}

LocalTime Now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  ::localtime_r(&ts.tv_sec, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.nanosecond = static_cast<int>(ts.tv_nsec);
  t.utc_offset_minutes = static_cast<int>(tm.tm_gmtoff / 60);
  if (tm.tm_zone) t.zone_abbreviation = tm.tm_zone;
  return t;
}

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void ExitNow(int status) { ::_exit(status); }

std::string ErrorText(int64_t code) {
  char buf[256];
  // The GNU strerror_r returns the text, possibly not in buf.
  const char* s = ::strerror_r(static_cast<int>(code), buf, sizeof buf);
  return s ? std::string(s) : "error " + std::to_string(code);
}

namespace {
// _exit is safe in a handler, and ends the process exactly as the wait
// does: at once, completing nothing that was buffered or half written.
void EndOnSignal(int) { ::_exit(0); }
}  // namespace

void RunUntilSignal(const std::function<void()>& task) {
  // A handler instead of a waiting thread: the task keeps the main thread,
  // which spares every run a thread start and the hand-over to it (the
  // larger part of a short run's cost beyond the process itself).
  struct sigaction sa;
  ::memset(&sa, 0, sizeof sa);
  sa.sa_handler = EndOnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  task();
  for (;;) ::pause();
}

std::vector<uintptr_t> CaptureStack(int skip) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::vector<uintptr_t> out;
  for (int i = skip + 1; i < n; ++i) out.push_back(reinterpret_cast<uintptr_t>(frames[i]));
  return out;
}

std::string DescribeAddress(uintptr_t address) {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(address), &info) != 0) {
    if (info.dli_sname) return info.dli_sname;
    if (info.dli_fname) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "+0x%zx", static_cast<size_t>(address - reinterpret_cast<uintptr_t>(info.dli_fbase)));
      const char* base = ::strrchr(info.dli_fname, '/');
      return std::string(base ? base + 1 : info.dli_fname) + buf;
    }
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%zx", static_cast<size_t>(address));
  return buf;
}

void InitProcess() {
  // Inherited from a parent that ignored it, an ignored SIGCHLD would make
  // the system reap our companions itself, and every wait for one fail.
  ::signal(SIGCHLD, SIG_DFL);
  // A reader that closed our standard output must show up as a write error
  // ("error flushing stdout"), not kill the process silently.
  ::signal(SIGPIPE, SIG_IGN);
  // A standard descriptor that was closed would go to the next file we
  // open: the log file would take in the reply, or become the request. Each
  // closed one is held by /dev/null opened the wrong way round (write-only
  // for input, read-only for output), so that using it still fails with
  // "Bad file descriptor", as the closed descriptor would. Descriptors are
  // taken lowest first, and the lower ones are held already, so open gives
  // exactly the one that is missing.
  // One poll tells which of the three are closed (POLLNVAL), where a
  // fcntl each would take three calls.
  struct pollfd std_fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const bool polled = ::poll(std_fds, 3, 0) >= 0;
  for (int fd = 0; fd <= 2; ++fd) {
    const bool closed =
        polled ? (std_fds[fd].revents & POLLNVAL) != 0 : ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!closed) continue;
    int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

bool RemoveFile(const std::string& path, std::string* err) { return RemoveEntry(path, false, err); }

bool RemoveEmptyDir(const std::string& path, std::string* err) { return RemoveEntry(path, true, err); }

}  // namespace tolvane::os
