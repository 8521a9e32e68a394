#include "cmd/admin/hosts.h"

#include "shared/os/os.h"

namespace tolvane::admin {

bool ReadWholeFile(const std::string& path, std::string* bytes, bool* missing, std::string* err) {
  bytes->clear();
  *missing = false;
  os::File f = os::OpenForRead(path, err);
  if (!f.valid()) {
    *missing = !FileExists(path);
    return false;
  }
  char buf[16384];
  while (true) {
    size_t got = 0;
    if (!f.Read(buf, sizeof buf, &got, err)) return false;
    if (got == 0) return true;
    bytes->append(buf, got);
  }
}

}  // namespace tolvane::admin
