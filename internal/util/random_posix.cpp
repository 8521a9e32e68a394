#include "internal/util/random.h"

#include <errno.h>
#include <sys/random.h>

#include <cstdlib>

namespace tolvane::util {

void FillRandom(void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    // getrandom may stop short or be interrupted by a signal before the
    // pool is ready; both just mean "ask again for the rest".
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace tolvane::util
