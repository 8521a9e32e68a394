#include "internal/util/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "shared/os/win32.h"

namespace tolvane::util {

void FillRandom(void* buf, size_t n) {
  // bcrypt.dll is not one of the DLLs Windows maps from its known list, so
  // it is loaded from the system directory by name, not imported.
  static const auto gen = reinterpret_cast<decltype(&::BCryptGenRandom)>(
      reinterpret_cast<void*>(os::SystemProc(L"bcrypt.dll", "BCryptGenRandom")));
  if (gen == nullptr) std::abort();
  unsigned char* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ULONG chunk = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(gen(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) std::abort();
    p += chunk;
    n -= chunk;
  }
}

}  // namespace tolvane::util
