#include "internal/application/addresses.h"

#include <cstdio>

namespace tolvane::application {
namespace {

bool IsIPv4Mapped(std::span<const uint8_t> a) {
  if (a.size() != 16) return false;
  for (size_t i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return a[10] == 0xff && a[11] == 0xff;
}

std::string Dotted(std::span<const uint8_t> a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

}  // namespace

std::string FormatAddress(std::span<const uint8_t> a) {
  if (a.size() == 4) return Dotted(a);
  if (a.size() != 16) return "";
  if (IsIPv4Mapped(a)) return Dotted(a.subspan(12));

  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(a[2 * i]) << 8 | a[2 * i + 1];
  // The longest run of zero groups, the first of equally long ones; a lone
  // zero group is not shortened.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  char hex[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(hex, sizeof(hex), "%x", groups[i]);
    out += hex;
  }
  return out;
}

std::string UnicastEntry(std::span<const uint8_t> address, unsigned prefix_length) {
  if (prefix_length > address.size() * 8) return kInvalidPrefix;
  if (IsIPv4Mapped(address)) prefix_length = prefix_length >= 96 ? prefix_length - 96 : 0;
  return FormatAddress(address) + "/" + std::to_string(prefix_length);
}

std::string AnycastEntry(std::span<const uint8_t> address) { return FormatAddress(address); }

}  // namespace tolvane::application
