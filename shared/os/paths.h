// Small operations on files by name, for the admin tool's work on paths that
// only root, the administrators or the caller can change (callers judge
// that first). paths_posix.cpp and paths_win32.cpp each define the
// platform's part; paths.cpp the rest.
#pragma once

#include <string>

namespace tolvane::os {

// POSIX: begins with "/". Windows: a drive's "C:\" (or "C:/") or a share's
// "\\".
bool IsAbsolutePath(const std::string& path);
// Whether `path`, taken as text alone, is absolute on this machine's own
// file systems: POSIX, begins with "/"; Windows, a drive's "C:\" (or "C:/"),
// never a server's \\host\share nor a device's \\.\ or \\?\. Nothing is
// looked up: this is how a path another account chose is judged.
bool IsAbsoluteLocalPath(const std::string& path);
// Whether anything is at `path` (a link counts, not followed, on POSIX).
bool FileExists(const std::string& path);
// Whether a directory is at `path`. With `follow`, a symbolic link (on
// Windows a reparse point) to one counts; without, it does not.
bool IsDirectory(const std::string& path, bool follow);
// Fails with "remove <path>: <reason>". On POSIX the parent is reached by a
// walk that judges every directory on the way, as MakeDirs does (no link
// followed where another account could have made it, no directory another
// account can change), and the entry is removed in what was opened.
bool RemoveFile(const std::string& path, std::string* err);
// Removes the directory `path`, which must be empty; fails as RemoveFile.
bool RemoveEmptyDir(const std::string& path, std::string* err);

// The whole content of a regular file of at most 8 MiB (os::ReadFileBounded,
// which never waits on a FIFO planted in its place). *missing tells a
// missing file from one that could not be read; past the bound the error is
// "larger than 8 MiB".
bool ReadWholeFile(const std::string& path, std::string* bytes, bool* missing, std::string* err);

}  // namespace tolvane::os
