// The operating-system layer: files, standard streams, directories, clock,
// process end, signals and error texts. os_posix.cpp and os_win32.cpp each
// define every function declared here; callers never need to know which.
//
// Errors are returned as texts (the system's own message for the code).
// Everything here is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::os {

// A move-only owner of an open file or stream. Streams obtained from
// Stdin()/Stdout()/Stderr() are borrowed and never closed.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static File Stdin();
  static File Stdout();
  static File Stderr();

  bool valid() const { return handle_ != kInvalid; }

  // Reads up to `n` bytes. Returns false with `err` on a read error; *got is
  // 0 at end of stream. A pipe whose writer has gone counts as end of stream.
  bool Read(void* buf, size_t n, size_t* got, std::string* err);
  // Writes all `n` bytes (looping over short writes) or fails.
  bool WriteAll(const void* buf, size_t n, std::string* err);
  // Flushes to stable storage.
  bool Sync(std::string* err);

  // The raw handle (an fd or a HANDLE), for the platform code only.
  intptr_t handle() const { return handle_; }
  static File Adopt(intptr_t handle, bool owned) { return File(handle, owned); }

 private:
  static constexpr intptr_t kInvalid = -1;
  File(intptr_t handle, bool owned) : handle_(handle), owned_(owned) {}
  void Close();
  intptr_t handle_ = kInvalid;
  bool owned_ = false;
};

// Opens `path` for appending, creating it when missing (permission 0666 before
// the umask), never truncating, shared with other processes for reading and
// writing. On POSIX a symbolic link in the last element is not followed.
File OpenForAppend(const std::string& path, std::string* err);
// Opens `path` read-only, letting other processes read and write it meanwhile.
File OpenForRead(const std::string& path, std::string* err);
// Creates `path` for writing (truncating it) or fails when it exists and
// `overwrite` is false.
File CreateForWrite(const std::string& path, bool overwrite, std::string* err);

// Creates `path` and every missing parent. Succeeds when it already is a
// directory; fails when it or a parent exists but is not a directory.
// `mode` is the permission on POSIX and is ignored on Windows. On POSIX a
// directory found inside a world-writable directory (such as /tmp) must be
// a real directory owned by the current user and not writable by others.
bool MakeDirs(const std::string& path, uint32_t mode, std::string* err);

// Creates `path` and every missing directory between `base` (which must
// exist and is taken as it is) and it, for a directory another account may
// have prepared. Each directory below `base` must be a real directory (no
// symbolic link, junction or other reparse point) owned by the current
// user (on Windows also SYSTEM or the Administrators group; on POSIX also
// not writable by group or others); the ones created are made so (`mode` on POSIX; on Windows
// an access list that lets in only the current user, SYSTEM and
// Administrators). `path` must lie below `base`.
bool MakePrivateDirs(const std::string& base, const std::string& path, uint32_t mode, std::string* err);

// Whether the current (effective) user owns the existing directory `path`.
// Windows: always true (the profile directory is the account's own, set by
// the system).
bool OwnedByCurrentUser(const std::string& path);

// The value of an environment variable; empty when unset.
std::string Getenv(const char* name);

// The running program file's full path, as the system records it.
bool ExecutablePath(std::string* path, std::string* err);

// The local wall-clock time broken down, with the offset from UTC.
struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int nanosecond = 0;
  int utc_offset_minutes = 0;   // east of UTC is positive
  std::string zone_abbreviation; // "CET", "UTC", ... (may be empty)
};
LocalTime Now();

// Process-wide preparation done first thing in main: a write to a closed
// pipe becomes an error instead of a signal, and a standard stream that was
// closed at start stays closed in effect (reading or writing it fails)
// instead of handing its number to the next file opened.
void InitProcess();

// The command line as UTF-8 words, the program path first. On Windows the
// words come from the wide command line, not from the narrow argv.
std::vector<std::string> Arguments(int argc, char** argv);

// Ends the process at once with `status`: no atexit handlers, no destructors,
// no flushing of C stdio. Safe to call from any thread.
[[noreturn]] void ExitNow(int status);

// The system's text for an error code (errno on POSIX, a Win32 error code on
// Windows), trailing line breaks removed.
std::string ErrorText(int64_t code);

// The signal wait: runs `task`, and ends the process with status 0 as soon
// as interrupt (2) or termination (15) arrives (on Windows: the console
// control events mapped onto them, into a queue of one), whatever the task is doing then;
// if the task returns, the process waits for a signal. Never returns. Where
// the platform allows, the task runs on the calling thread, so that a run
// does not pay for starting a thread and handing over to it.
[[noreturn]] void RunUntilSignal(const std::function<void()>& task);

// Raw return addresses of the calling thread, innermost first, skipping
// `skip` frames of the caller's own.
std::vector<uintptr_t> CaptureStack(int skip);
// "module+0xoffset" or a symbol name for an address, best effort.
std::string DescribeAddress(uintptr_t address);

}  // namespace tolvane::os
