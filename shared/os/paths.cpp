/*
 * Turns a bounded read's result into success, missing or unreadable.
 */
#include "shared/os/paths.h"

#include "shared/os/os.h"

namespace tolvane::os {

bool ReadWholeFile(const std::string& path, std::string* bytes, bool* missing, std::string* err) {
  // The existence check runs only after a failed open, so *missing is false on success.
  const ReadResult r = ReadFileBounded(path, 8 << 20, bytes, err);
  *missing = r == ReadResult::OpenFailed && !FileExists(path);
  return r == ReadResult::Ok;
}

}  // namespace tolvane::os
