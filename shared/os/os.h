// The operating-system layer: files, standard streams, directories, clock,
// process end, signals and error texts. os_posix.cpp and os_win32.cpp each
// define every function declared here (os.cpp the few that are the same on
// both, built on the others); callers never need to know which.
//
// Errors are returned as texts (the system's own message for the code).
// Everything here is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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
  // The platform's close of an owned handle.
  static void CloseOwned(intptr_t handle);
  intptr_t handle_ = kInvalid;
  bool owned_ = false;
};

// Opens `path` for appending, creating it when missing (permission 0666 before
// the umask), never truncating, shared with other processes for reading and
// writing. Only a regular file is taken, and the open never waits (a FIFO
// planted there fails). The directory is reached by descriptor (Windows:
// by handle, see MakeDirs) and a symbolic link (Windows: any reparse point)
// is followed neither in the last element nor in a directory another
// account can change.
File OpenForAppend(const std::string& path, std::string* err);
// OpenForAppend for a log file that must stay bounded: when the file found
// is larger than `limit` bytes it is renamed to "<path>.1" (replacing the
// older generation there) and a fresh file is opened at `path`. Safe when
// several processes open and append at once: only the file still found
// under `path` is renamed, once (POSIX: under an exclusive lock on it,
// compared by descriptor; Windows: renamed through the open handle), and
// whoever comes second opens the fresh file. A process that opened the old
// file before the rename finishes its lines there.
File OpenLogForAppend(const std::string& path, uint64_t limit, std::string* err);
// Opens `path` read-only, letting other processes read and write it meanwhile.
File OpenForRead(const std::string& path, std::string* err);
// OpenForRead that never waits: on POSIX a FIFO opens at once (reading it
// then gives what a writer has already written, or fails), where
// OpenForRead would wait for a writer. Anything else opens as OpenForRead
// opens it, a directory included. The same as OpenForRead on Windows.
File OpenForReadNoWait(const std::string& path, std::string* err);
// OpenForRead for a file that must be a regular one: anything else (a FIFO,
// a device, a directory) fails at once with "open <path>: not a regular
// file" instead of blocking or reading without end.
File OpenRegularForRead(const std::string& path, std::string* err);

// How ReadFileBounded ended.
enum class ReadResult {
  Ok,
  OpenFailed,  // *err as OpenRegularForRead gives it: "open <path>: <why>"
  ReadFailed,  // *err is the system's text
  TooLarge,    // *err is "larger than <limit>" ("larger than 8 MiB")
};
// The whole content of the regular file `path`, into *bytes (empty unless
// it succeeds). Opened as OpenRegularForRead opens: a FIFO, a device or a
// directory fails at once instead of blocking or reading without end. A
// file of more than `limit` bytes fails after reading limit + 1 of them;
// the limit is named in MiB, KiB or bytes, whichever is whole.
ReadResult ReadFileBounded(const std::string& path, size_t limit, std::string* bytes, std::string* err);
// What ReadFileBounded does after the open: the rest of what `f` holds,
// limit + 1 bytes at most (never Ok or OpenFailed but as it says).
ReadResult ReadBounded(File* f, size_t limit, std::string* bytes, std::string* err);
// ReadFileBounded for a file of another account's, `rest` below the
// directory `base`, read as data: `base` is reached as OpenForAppend
// reaches a directory (a symbolic link followed only where nobody but root
// and the current user could have made it; Windows: any reparse point
// likewise), and below it each name of `rest`, the file's own included, is
// opened by descriptor (Windows: by handle, relative to the folder before)
// without following a link at all: one fails with "<path> is a symbolic
// link, not followed" ("is a link (reparse point), not followed"). Only a
// regular file is read and nothing waits on a FIFO. *missing says that a
// name of `rest` is not there, which is the only failure it is set for.
ReadResult ReadFileBelow(const std::string& base, const std::string& rest, size_t limit, std::string* bytes,
                         bool* missing, std::string* err);

// ReadFileBelow for the full path `path` of a file below `base` (a path
// not below it fails as a missing name would not: with "open <path>: not
// below <base>").
ReadResult ReadPathBelow(const std::string& base, const std::string& path, size_t limit, std::string* bytes,
                         bool* missing, std::string* err);

// Opens the program file `path` once, for starting it from what was opened
// (RunOptions::program, RunCompanion) and never by its name again. What was
// opened is judged: a regular file that belongs to the administrators (root;
// SYSTEM, Administrators) or the current user, and that nobody else can
// change; on POSIX every directory above it likewise, reached one at a time
// by descriptor, following a link only where nobody else could have made
// it. On Windows the file is opened without following a reparse point and
// held so that nobody can write, rename or delete it while it is open; its
// owner and access list are judged on the handle. Fails with *why, the
// first thing that another account could change ("<path> belongs to uid
// 1000", "<path> (mode 0777) can be changed by every account").
File OpenProgram(const std::string& path, std::string* why);
// Whether an opened program is a script ("#!"): its interpreter reads it by
// the descriptor's name, which must then stay open across the start.
// Always false on Windows.
bool IsScript(const File& program);
// Creates `path` for writing (truncating it) or fails when it exists and
// `overwrite` is false.
File CreateForWrite(const std::string& path, bool overwrite, std::string* err);

// Creates `path` and every missing parent. Succeeds when it already is a
// directory; fails when it or a parent exists but is not a directory.
// On POSIX the chain is walked one directory at a time by descriptor
// (openat with O_NOFOLLOW, mkdirat, fstat and fchmod on what was opened):
// a symbolic link is followed only in a directory that nobody but root and
// the current user can change, and nothing is ever changed by name.
// On Windows likewise by handle: each folder opened relative to the one
// before it (held, so that it cannot be renamed or removed meanwhile)
// without following a reparse point, which is followed only where nobody
// but the administrators and the current user could have made it; owner
// and access list are judged on the handle.
// `mode` is the permission on POSIX and is ignored on Windows. On POSIX a
// directory found inside a world-writable directory (such as /tmp) must be
// a real directory owned by the current user and not writable by others;
// on Windows one found in a folder where others may add folders must
// belong to the current user or the administrators, and nobody else may
// change its access list or owner, or remove it.
bool MakeDirs(const std::string& path, uint32_t mode, std::string* err);

// Directories that the admin tool creates for files every account reads.
enum class DirAccess {
  // POSIX: exactly `mode`, whatever the umask. Windows: the parent's ACL.
  Exact,
  // As Exact, and on Windows a protected ACL of its own: SYSTEM and
  // Administrators full control, Users read and execute, inherited by all
  // that is created inside. For the machine-wide configuration directory,
  // which every user's helper trusts.
  AdminOnly,
};

// MakeDirs for the admin tool: the directories it creates (and only those)
// get `access`; existing ones are left as they are.
bool MakeDirsFor(const std::string& path, uint32_t mode, DirAccess access, std::string* err);

// Puts `bytes` at `path` whole or not at all: writes them to a new file
// beside it (".<name>.tmp", or that with a random suffix when the name is
// taken; created exclusively, so that no link or file planted under that
// name is followed or reused), gives it exactly `mode` on POSIX
// whatever the umask, flushes it to stable storage and renames it over
// `path` (which replaces a link at `path` rather than following it). On
// failure the temporary file is removed and `path` is as it was. Without
// `replace`, anything already at `path` (a link included) makes it fail
// with "<path> exists", decided by the rename itself.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, uint32_t mode, bool replace,
                         std::string* err);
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
// The directory that the program file `program` finds as its own when it
// runs (ExecutablePath without the name): on POSIX that of the file every
// symbolic link on the way leads to, as the kernel records a running
// program; on Windows that of the path as named, as the system records the
// path that was started. `program` is taken as named where it cannot be
// resolved. The helper looks beside it for its configuration and its
// companion, and the admin tool looks where the helper will.
std::string ProgramDir(const std::string& program);
// ProgramDir of the running program.
bool RunningProgramDir(std::string* dir, std::string* err);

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
// pipe becomes an error instead of a signal, SIGCHLD gets its default
// handling whatever the parent left (an ignored one would make every wait
// for a companion fail), and a standard stream that was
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
