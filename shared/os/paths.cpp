#include "shared/os/paths.h"

#include "shared/os/os.h"

namespace tolvane::os {

bool ReadWholeFile(const std::string& path, std::string* bytes, bool* missing, std::string* err) {
  bytes->clear();
  *missing = false;
  constexpr size_t kMaxFile = 8 << 20;
  File f = OpenRegularForRead(path, err);
  if (!f.valid()) {
    *missing = !FileExists(path);
    return false;
  }
  char buf[16384];
  while (true) {
    size_t got = 0;
    if (!f.Read(buf, sizeof buf, &got, err)) return false;
    if (got == 0) return true;
    if (bytes->size() + got > kMaxFile) {
      *err = "larger than 8 MiB";
      return false;
    }
    bytes->append(buf, got);
  }
}

}  // namespace tolvane::os
