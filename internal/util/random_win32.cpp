#include "internal/util/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

namespace tolvane::util {

void FillRandom(void* buf, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ULONG chunk = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) std::abort();
    p += chunk;
    n -= chunk;
  }
}

}  // namespace tolvane::util
