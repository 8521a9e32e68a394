#include "internal/application/addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/application/addresses_testing.h"

namespace tolvane::application {
namespace {

TEST(FormatAddress, IPv4) {
  const struct Case {
    std::vector<uint8_t> in;
    std::string want;
  } cases[] = {
      {{192, 168, 1, 20}, "192.168.1.20"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{255, 255, 255, 255}, "255.255.255.255"},
      {{10, 0, 100, 7}, "10.0.100.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatAddress(c.in), c.want);
  }
}

TEST(FormatAddress, IPv6InCanonicalForm) {
  const struct Case {
    Groups in;
    std::string want;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0xfe80, 0, 0, 0, 0, 0, 0, 1}, "fe80::1"},
      {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      // Of two equally long runs the first is shortened.
      {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},
      // The longer run wins, wherever it is.
      {{0x2001, 0, 0, 1, 0, 0, 0, 1}, "2001:0:0:1::1"},
      {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 0}, "2001:db8:0:0:1::"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
      {{0, 0, 0, 0, 0, 1, 0, 0}, "::1:0:0"},
      // A single zero group stays.
      {{0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, "2001:db8:0:1:1:1:1:1"},
      {{1, 2, 3, 4, 5, 6, 7, 0}, "1:2:3:4:5:6:7:0"},
      // Lower case, no leading zeros.
      {{0x2001, 0x0db8, 0xABCD, 0x0012, 0, 0, 0, 0}, "2001:db8:abcd:12::"},
      {{0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      // Only the IPv4-mapped form is written dotted.
      {{0, 0, 0, 0, 0, 0xffff, 0x0a01, 0x0203}, "10.1.2.3"},
      {{0, 0, 0, 0, 0, 0xffff, 0, 0}, "0.0.0.0"},
      {{0, 0, 0, 0, 0xffff, 0, 0x0a01, 0x0203}, "::ffff:0:a01:203"},
      {{0, 0, 0, 0, 0, 0, 0x0a01, 0x0203}, "::a01:203"},
      {{0x64, 0xff9b, 0, 0, 0, 0, 0x0a01, 0x0203}, "64:ff9b::a01:203"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatAddress(Bytes(c.in)), c.want);
  }
}

TEST(Entries, PrefixRules) {
  const struct Case {
    std::vector<uint8_t> address;
    unsigned prefix;
    std::string unicast;
    std::string anycast;
  } cases[] = {
      {{192, 168, 1, 20}, 24, "192.168.1.20/24", "192.168.1.20"},
      {{10, 0, 0, 1}, 32, "10.0.0.1/32", "10.0.0.1"},
      {{10, 0, 0, 1}, 0, "10.0.0.1/0", "10.0.0.1"},
      {{10, 0, 0, 1}, 33, kInvalidPrefix, "10.0.0.1"},
      {Bytes({0, 0, 0, 0, 0, 0, 0, 1}), 128, "::1/128", "::1"},
      {Bytes({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 64, "fe80::1/64", "fe80::1"},
      {Bytes({0, 0, 0, 0, 0, 0, 0, 1}), 129, kInvalidPrefix, "::1"},
      // IPv4-mapped: the length counts from bit 96 and stops at 0.
      {Bytes({0, 0, 0, 0, 0, 0xffff, 0x0a01, 0x0203}), 120, "10.1.2.3/24", "10.1.2.3"},
      {Bytes({0, 0, 0, 0, 0, 0xffff, 0x0a01, 0x0203}), 128, "10.1.2.3/32", "10.1.2.3"},
      {Bytes({0, 0, 0, 0, 0, 0xffff, 0x0a01, 0x0203}), 96, "10.1.2.3/0", "10.1.2.3"},
      {Bytes({0, 0, 0, 0, 0, 0xffff, 0x0a01, 0x0203}), 64, "10.1.2.3/0", "10.1.2.3"},
      {Bytes({0, 0, 0, 0, 0, 0xffff, 0x0a01, 0x0203}), 129, kInvalidPrefix, "10.1.2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unicast);
    EXPECT_EQ(UnicastEntry(c.address, c.prefix), c.unicast);
    EXPECT_EQ(AnycastEntry(c.address), c.anycast);
  }
}

// The machine this runs on has a loopback interface, and the listing takes
// every adapter, loopback included.
TEST(ListAddresses, ListsThisMachinesLoopback) {
  std::vector<std::string> entries;
  std::string err;
  ASSERT_TRUE(ListAddresses(&entries, &err)) << err;
  EXPECT_NE(std::find(entries.begin(), entries.end(), "127.0.0.1/8"), entries.end()) << testing::PrintToString(entries);
}

}  // namespace
}  // namespace tolvane::application
