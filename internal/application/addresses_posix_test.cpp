#include "internal/application/addresses_posix.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "internal/application/addresses.h"
#include "internal/application/addresses_testing.h"

namespace tolvane::application {
namespace {

// Builds a getifaddrs-style list in memory, records in the order added.
class FakeList {
 public:
  // A record of `family` with the given address and netmask bytes (4 for
  // AF_INET, 16 for AF_INET6, ignored otherwise); no address at all when
  // `family` is -1.
  FakeList& Add(const char* name, int family, std::vector<uint8_t> address = {}, std::vector<uint8_t> mask = {}) {
    ifaddrs& r = records_.emplace_back();
    r.ifa_name = const_cast<char*>(name);
    if (family >= 0) {
      r.ifa_addr = Sockaddr(family, address);
      if (!mask.empty()) r.ifa_netmask = Sockaddr(family, mask);
    }
    if (records_.size() > 1) records_[records_.size() - 2].ifa_next = &r;
    return *this;
  }
  const ifaddrs* first() const { return records_.empty() ? nullptr : &records_.front(); }

 private:
  sockaddr* Sockaddr(int family, const std::vector<uint8_t>& bytes) {
    sockaddr_storage& s = storage_.emplace_back();
    std::memset(&s, 0, sizeof(s));
    s.ss_family = static_cast<sa_family_t>(family);
    if (family == AF_INET) std::memcpy(&reinterpret_cast<sockaddr_in*>(&s)->sin_addr, bytes.data(), 4);
    if (family == AF_INET6) std::memcpy(&reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr, bytes.data(), 16);
    return reinterpret_cast<sockaddr*>(&s);
  }
  std::deque<ifaddrs> records_;  // stable addresses for ifa_next
  std::deque<sockaddr_storage> storage_;
};

const std::vector<uint8_t> kMask8 = {255, 0, 0, 0};
const std::vector<uint8_t> kMask24 = {255, 255, 255, 0};
const std::vector<uint8_t> kMask64 = Bytes({0xffff, 0xffff, 0xffff, 0xffff, 0, 0, 0, 0});
const std::vector<uint8_t> kMask120 =
    Bytes({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xff00});
const std::vector<uint8_t> kMask128 =
    Bytes({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff});

// The kernel's order: link-layer records of all interfaces, then all IPv4
// addresses, then all IPv6 ones. The entries come out per interface.
TEST(WalkInterfaces, GroupsByInterfaceInTheKernelsOrder) {
  FakeList list;
  list.Add("lo", AF_PACKET)
      .Add("eth0", AF_PACKET)
      .Add("wlan0", AF_PACKET)
      .Add("lo", AF_INET, {127, 0, 0, 1}, kMask8)
      .Add("eth0", AF_INET, {192, 168, 1, 20}, kMask24)
      .Add("eth0", AF_INET, {10, 1, 2, 3}, {255, 255, 0, 0})
      .Add("lo", AF_INET6, Bytes({0, 0, 0, 0, 0, 0, 0, 1}), kMask128)
      .Add("eth0", AF_INET6, Bytes({0xfe80, 0, 0, 0, 0, 0, 0, 1}), kMask64)
      .Add("wlan0", AF_INET6, Bytes({0, 0, 0, 0, 0, 0xffff, 0x0a01, 0x0203}), kMask120);
  std::vector<std::string> entries;
  std::string err;
  ASSERT_TRUE(WalkInterfaces(list.first(), &entries, &err)) << err;
  EXPECT_EQ(entries, (std::vector<std::string>{"127.0.0.1/8", "::1/128", "192.168.1.20/24", "10.1.2.3/16",
                                               "fe80::1/64", "10.1.2.3/24"}));
}

TEST(WalkInterfaces, SkipsRecordsWithoutAnIPAddress) {
  FakeList list;
  list.Add("tun0", -1).Add("sock", AF_UNIX).Add("eth0", AF_INET, {192, 168, 1, 20}, kMask24);
  std::vector<std::string> entries;
  std::string err;
  ASSERT_TRUE(WalkInterfaces(list.first(), &entries, &err)) << err;
  EXPECT_EQ(entries, std::vector<std::string>{"192.168.1.20/24"});

  entries.clear();
  ASSERT_TRUE(WalkInterfaces(nullptr, &entries, &err)) << err;
  EXPECT_TRUE(entries.empty());
}

TEST(WalkInterfaces, FailsOnAnotherFamily) {
  FakeList list;
  list.Add("eth0", AF_INET, {192, 168, 1, 20}, kMask24).Add("odd", AF_APPLETALK);
  std::vector<std::string> entries = {"kept"};
  std::string err;
  EXPECT_FALSE(WalkInterfaces(list.first(), &entries, &err));
  EXPECT_EQ(err, "route ip+net: sockaddr: address family not supported by protocol");
  EXPECT_EQ(entries, std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace tolvane::application
