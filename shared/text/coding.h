// The 32-bit length in front of every native message, in both directions:
// four bytes, least significant first, whatever the machine's own order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::text {

inline constexpr size_t kFixed32Size = 4;

// Writes `v` into dst[0..3].
constexpr void EncodeFixed32(char* dst, uint32_t v) {
  for (size_t i = 0; i < kFixed32Size; ++i) dst[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The value in src[0..3].
constexpr uint32_t DecodeFixed32(const char* src) {
  uint32_t v = 0;
  for (size_t i = 0; i < kFixed32Size; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(src[i])) << (8 * i);
  return v;
}

}  // namespace tolvane::text
