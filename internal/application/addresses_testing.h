// Helpers the address tests share.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tolvane::application {

// An IPv6 address as its eight 16-bit groups, the way people write it.
using Groups = std::array<uint16_t, 8>;

// The 16 bytes of `g` in network order.
inline std::vector<uint8_t> Bytes(const Groups& g) {
  std::vector<uint8_t> out;
  for (uint16_t v : g) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xff));
  }
  return out;
}

}  // namespace tolvane::application
