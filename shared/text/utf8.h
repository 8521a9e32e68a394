// What well-formed UTF-8 is, for every reader and writer of text here (the
// JSON reader and writer, the log's escaping, the admin tool's display of
// what a helper printed): one rule, so that a byte one of them lets through
// raw is one that every other takes for the same character.
//
// Well-formed as the Unicode standard has it: no overlong form, no
// surrogate (U+D800..U+DFFF), nothing past U+10FFFF, and no sequence cut
// short.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvane::text {

// How many bytes the sequence that `lead` begins takes: 1 for ASCII, 2 to 4
// for a byte that can begin a well-formed sequence, 0 for one that cannot
// (a continuation byte, C0, C1, F5..FF).
constexpr size_t Utf8LeadLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

constexpr bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed sequence at the start of `s` (1 to 4), or 0
// when the bytes there are not one (or `s` is empty).
size_t Utf8SequenceLength(std::string_view s);

// Where to cut `s` to at most `n` bytes without splitting a character: `n`
// itself, moved back over continuation bytes; s.size() when that is less
// than `n`.
size_t Utf8CutPoint(std::string_view s, size_t n);

}  // namespace tolvane::text
