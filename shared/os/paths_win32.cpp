/*
 * Judges paths by their leading characters alone, and queries or removes files through
 * wide-character Win32 calls; a failed query reads as false, a failed removal also fills `*err`.
 */
#include <windows.h>

#include "shared/os/paths.h"
#include "shared/os/win32.h"

namespace tolvane::os {

bool IsAbsolutePath(const std::string& path) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  // C:\x passes but C:x does not, as it depends on the drive's current directory.
  if (path.size() >= 3 && path[1] == ':' && sep(path[2])) return true;
  return path.size() >= 2 && sep(path[0]) && sep(path[1]);
}

bool IsAbsoluteLocalPath(const std::string& path) {
  const char c = path.empty() ? '\0' : path[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return letter && path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

bool FileExists(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectory(const std::string& path, bool follow) {
  const DWORD a = ::GetFileAttributesW(Widen(path).c_str());
  // Without `follow`, a junction or directory symlink is a reparse point and so not a directory.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (follow || (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
}

bool RemoveFile(const std::string& path, std::string* err) {
  if (::DeleteFileW(Widen(path).c_str())) return true;
  *err = "remove " + path + ": " + WinErrorText(::GetLastError());
  return false;
}

bool RemoveEmptyDir(const std::string& path, std::string* err) {
  if (::RemoveDirectoryW(Widen(path).c_str())) return true;
  *err = "remove " + path + ": " + WinErrorText(::GetLastError());
  return false;
}

}  // namespace tolvane::os
