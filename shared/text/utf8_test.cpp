#include "shared/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::text {
namespace {

TEST(Utf8, SequenceLengthAtTheEdgesOfEveryRange) {
  const struct Case {
    std::string bytes;
    size_t want;
  } cases[] = {
      {"", 0},
      {std::string(1, '\0'), 1},
      {"a", 1},
      {"\x7f", 1},
      {"ab", 1},  // only the first character counts
      // Two bytes: C2..DF, then a continuation byte.
      {"\xc2\x80", 2},
      {"\xdf\xbf", 2},
      {"\xc3\xa9x", 2},
      {"\xc0\x80", 0},  // overlong U+0000
      {"\xc1\xbf", 0},  // overlong U+007F
      {"\xc2", 0},      // cut short
      {"\xc2\x7f", 0},
      {"\xc2\xc0", 0},
      // Three bytes; E0 needs A0..BF second (no overlong), ED 80..9F (no surrogate).
      {"\xe0\xa0\x80", 3},
      {"\xe0\x9f\xbf", 0},
      {"\xe1\x80\x80", 3},
      {"\xec\xbf\xbf", 3},
      {"\xed\x9f\xbf", 3},  // U+D7FF
      {"\xed\xa0\x80", 0},  // U+D800
      {"\xed\xbf\xbf", 0},  // U+DFFF
      {"\xee\x80\x80", 3},  // U+E000
      {"\xef\xbf\xbf", 3},
      {"\xe2\x80\xa8", 3},  // U+2028
      {"\xe2\x80", 0},
      {"\xe2\x80\x41", 0},
      {"\xe2\x41\x80", 0},
      // Four bytes; F0 needs 90..BF second, F4 80..8F (nothing past U+10FFFF).
      {"\xf0\x90\x80\x80", 4},
      {"\xf0\x8f\xbf\xbf", 0},
      {"\xf3\xbf\xbf\xbf", 4},
      {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
      {"\xf4\x90\x80\x80", 0},
      {"\xf0\x9f\x98", 0},
      {"\xf0\x9f\x98\x41", 0},
      // Bytes that begin nothing.
      {"\x80", 0},
      {"\xbf\x80", 0},
      {"\xf5\x80\x80\x80", 0},
      {"\xff", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Utf8SequenceLength(c.bytes), c.want);
    // The lead's promise is the whole sequence's length wherever the
    // sequence is well-formed.
    if (c.want > 0) {
      EXPECT_EQ(Utf8LeadLength(static_cast<unsigned char>(c.bytes[0])), c.want);
    }
  }
}

TEST(Utf8, LeadLengthOfEveryByte) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const size_t want = b < 0x80 ? 1 : b < 0xc2 ? 0 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : b < 0xf5 ? 4 : 0;
    EXPECT_EQ(Utf8LeadLength(static_cast<unsigned char>(b)), want);
    EXPECT_EQ(IsUtf8Continuation(static_cast<unsigned char>(b)), b >= 0x80 && b < 0xc0);
  }
}

TEST(Utf8, CutPointNeverSplitsACharacter) {
  const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a, é, €, 😀: 1+2+3+4 bytes
  const struct Case {
    size_t n;
    size_t want;
  } cases[] = {
      {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {9, 6}, {10, 10}, {11, 10}, {100, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(Utf8CutPoint(s, c.n), c.want);
  }
  // Nothing but continuation bytes: back to the start.
  EXPECT_EQ(Utf8CutPoint("\x80\x80\x80", 2), 0u);
}

}  // namespace
}  // namespace tolvane::text
