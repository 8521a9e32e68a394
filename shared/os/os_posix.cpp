// POSIX side of the operating-system layer.
#include "shared/os/os.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace tolvane::os {

File::File(File&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
  other.handle_ = kInvalid;
  other.owned_ = false;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    owned_ = other.owned_;
    other.handle_ = kInvalid;
    other.owned_ = false;
  }
  return *this;
}

File::~File() { Close(); }

void File::Close() {
  if (owned_ && handle_ != kInvalid) ::close(static_cast<int>(handle_));
  handle_ = kInvalid;
  owned_ = false;
}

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

File OpenForAppend(const std::string& path, std::string* err) {
  // O_NOFOLLOW: a link planted where the log file belongs is refused, not
  // followed into somebody else's file.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *err = "open " + path + ": " + ErrorText(errno);
    return File();
  }
  return File::Adopt(fd, true);
}

File OpenForRead(const std::string& path, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = "open " + path + ": " + ErrorText(errno);
    return File();
  }
  return File::Adopt(fd, true);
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

namespace {

// A directory that sits in a world-writable directory (such as /tmp) could
// have been made by anyone: use it only if it is really ours.
bool CheckOwnedIfShared(const std::string& parent, const std::string& path, std::string* err) {
  struct stat ps;
  if (parent.empty() || ::stat(parent.c_str(), &ps) != 0) return true;
  if ((ps.st_mode & S_IWOTH) == 0) return true;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    *err = "mkdir " + path + ": " + ErrorText(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *err = "mkdir " + path + ": not a private directory of the current user";
    return false;
  }
  return true;
}

}  // namespace

bool MakeDirs(const std::string& path, uint32_t mode, std::string* err) {
  if (path.empty()) {
    *err = "mkdir : " + ErrorText(ENOENT);
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      *err = "mkdir " + path + ": " + ErrorText(ENOTDIR);
      return false;
    }
  }
  // Walk the chain from the root, creating what is missing.
  std::string current;
  std::string parent;
  size_t pos = 0;
  if (path[0] == '/') {
    current = "/";
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    if (next > pos) {
      parent = current;
      if (!current.empty() && current.back() != '/') current += '/';
      current.append(path, pos, next - pos);
      if (::mkdir(current.c_str(), mode) != 0) {
        int e = errno;
        if (e != EEXIST) {
          *err = "mkdir " + current + ": " + ErrorText(e);
          return false;
        }
        if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          *err = "mkdir " + current + ": " + ErrorText(ENOTDIR);
          return false;
        }
      }
      if (!CheckOwnedIfShared(parent, current, err)) return false;
    }
    pos = next + 1;
  }
  return true;
}

bool MakePrivateDirs(const std::string& base, const std::string& path, uint32_t mode, std::string* err) {
  if (base.empty() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0 ||
      (base.back() != '/' && path[base.size()] != '/')) {
    *err = "mkdir " + path + ": not below " + base;
    return false;
  }
  std::string current = base;
  size_t pos = base.size();
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    if (next == pos) break;
    if (current.back() != '/') current += '/';
    current.append(path, pos, next - pos);
    pos = next;
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) {
      *err = "mkdir " + current + ": " + ErrorText(errno);
      return false;
    }
    // lstat, not stat: a link, wherever it points, is refused.
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      *err = "mkdir " + current + ": " + ErrorText(errno);
      return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      *err = "mkdir " + current + ": not a private directory of the current user";
      return false;
    }
  }
  return true;
}

bool OwnedByCurrentUser(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

std::string Getenv(const char* name) {
  const char* v = ::getenv(name);
  return v ? std::string(v) : std::string();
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
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace tolvane::os
