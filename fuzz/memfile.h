// The fuzz input as an open file, for the readers that take a os::File:
// an anonymous in-memory file, positioned at its start.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "shared/os/os.h"

namespace tolvane::fuzzing {

inline os::File MemFile(std::string_view data) {
  const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w <= 0) std::abort();
    done += static_cast<size_t>(w);
  }
  ::lseek(fd, 0, SEEK_SET);
  return os::File::Adopt(fd, true);
}

// Where the file stands now: how much of it a reader took.
inline off_t Offset(const os::File& f) { return ::lseek(static_cast<int>(f.handle()), 0, SEEK_CUR); }

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace tolvane::fuzzing
