// The operating system's cryptographic random source. random_posix.cpp and
// random_win32.cpp each define FillRandom.
#pragma once

#include <cstddef>

namespace tolvane::util {

// Fills `buf` with `n` bytes from the system's cryptographic random source.
// There is nothing sensible to fall back to when that source fails, so the
// process is aborted then. Thread-safe.
void FillRandom(void* buf, size_t n);

}  // namespace tolvane::util
