/*
 * Checks encoder and decoder separately against the same literal bytes, so that a byte-order
 * mistake made alike in both cannot cancel out as it would in a round trip.
 */
#include "shared/text/coding.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::text {
namespace {

TEST(Fixed32, LeastSignificantByteFirst) {
  const struct Case {
    uint32_t value;
    // Rows with a zero byte pass the length 4 explicitly, because a string built from the bare
    // literal would end at its first NUL.
    std::string bytes;
  } cases[] = {
      {0, std::string("\x00\x00\x00\x00", 4)},
      {1, std::string("\x01\x00\x00\x00", 4)},
      {35, std::string("\x23\x00\x00\x00", 4)},
      {0x100, std::string("\x00\x01\x00\x00", 4)},
      {1024 * 1024, std::string("\x00\x00\x10\x00", 4)},
      {0x12345678, "\x78\x56\x34\x12"},
      {0x80000000u, std::string("\x00\x00\x00\x80", 4)},
      {0xFFFFFFFFu, "\xff\xff\xff\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    char buf[kFixed32Size + 1] = {0, 0, 0, 0, '!'};
    EncodeFixed32(buf, c.value);
    EXPECT_EQ(std::string(buf, kFixed32Size), c.bytes);
    EXPECT_EQ(buf[kFixed32Size], '!');  // nothing written past the four
    EXPECT_EQ(DecodeFixed32(c.bytes.data()), c.value);
  }
}

// Usable where the value must be known at compile time.
static_assert(DecodeFixed32("\x01\x02\x03\x04") == 0x04030201u);

}  // namespace
}  // namespace tolvane::text
