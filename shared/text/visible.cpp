/*
 * Escapes text in one pass from left to right: at each position Visible asks ControlAt first, then
 * Utf8SequenceLength, and escapes as a single byte what neither accepts. Every branch advances by
 * at least one byte, so the loop ends.
 */
#include "shared/text/visible.h"

#include "shared/text/utf8.h"

namespace tolvane::text {
namespace {

// Writes exactly `digits` digits, highest first, leading zeros kept: 0x9b with 4 gives 009b.
void AppendHex(std::string* out, char32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out->push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

size_t ControlAt(std::string_view s, char32_t* code) {
  if (s.empty()) return 0;
  const auto b = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  size_t n = 0;
  char32_t c = 0;
  if (b(0) < 0x20 || b(0) == 0x7f) {
    n = 1, c = b(0);
  } else if (b(0) == 0xc2 && s.size() >= 2 && b(1) >= 0x80 && b(1) <= 0x9f) {
    n = 2, c = b(1);
  } else if (b(0) == 0xd8 && s.size() >= 2 && b(1) == 0x9c) {
    n = 2, c = 0x061c;  // ARABIC LETTER MARK
  } else if (b(0) == 0xe2 && s.size() >= 3 &&
             ((b(1) == 0x80 && (b(2) == 0x8e || b(2) == 0x8f || b(2) == 0xa8 || b(2) == 0xa9 ||
                                (b(2) >= 0xaa && b(2) <= 0xae))) ||
              (b(1) == 0x81 && b(2) >= 0xa6 && b(2) <= 0xa9))) {
    // E2 80 AE gives 0x2000 + 0 + 0x2e = U+202E; E2 81 A6 gives 0x2000 + 0x40 + 0x26 = U+2066.
    n = 3, c = 0x2000 + ((b(1) & 0x3f) << 6) + (b(2) & 0x3f);
  }
  if (n != 0 && code != nullptr) *code = c;
  return n;
}

std::string Visible(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const std::string_view rest = s.substr(i);
    char32_t code = 0;
    // Must precede the UTF-8 test: controls are well-formed UTF-8 too and would be copied raw.
    if (const size_t n = ControlAt(rest, &code); n != 0) {
      out += code < 0x80 ? "\\x" : "\\u";
      AppendHex(&out, code, code < 0x80 ? 2 : 4);
      i += n;
    } else if (const size_t len = Utf8SequenceLength(rest); len != 0) {
      out.append(rest.substr(0, len));
      i += len;
    } else {
      out += "\\x";
      AppendHex(&out, static_cast<unsigned char>(s[i]), 2);
      ++i;
    }
  }
  return out;
}

}  // namespace tolvane::text
