/*
 * Tests a path by its first character or by one stat call, any failure of which reads as false.
 */
#include <sys/stat.h>

#include "shared/os/os.h"
#include "shared/os/paths.h"

namespace tolvane::os {

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool IsAbsoluteLocalPath(const std::string& path) { return IsAbsolutePath(path); }

bool IsDirectory(const std::string& path, bool follow) {
  struct stat st;
  return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  // A symlink counts even when its target is gone.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace tolvane::os
