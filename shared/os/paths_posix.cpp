#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shared/os/os.h"
#include "shared/os/paths.h"

namespace tolvane::os {

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool RemoveFile(const std::string& path, std::string* err) {
  if (::unlink(path.c_str()) == 0) return true;
  *err = "remove " + path + ": " + ErrorText(errno);
  return false;
}

bool RemoveEmptyDir(const std::string& path, std::string* err) {
  if (::rmdir(path.c_str()) == 0) return true;
  *err = "remove " + path + ": " + ErrorText(errno);
  return false;
}

}  // namespace tolvane::os
