#include "internal/application/addresses_win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internal/application/addresses.h"
#include "internal/application/addresses_testing.h"
#include "shared/os/win32.h"

namespace tolvane::application {
namespace {

// One address of a fabricated adapter: its socket address family, bytes
// (4 or 16; none for other families) and on-link prefix length.
struct FakeAddress {
  int family;
  std::vector<uint8_t> bytes;
  unsigned prefix = 0;
};
struct FakeAdapter {
  std::vector<FakeAddress> unicast;
  std::vector<FakeAddress> anycast;
};

// Bytes that WriteChain takes for `adapters`.
size_t BytesNeeded(const std::vector<FakeAdapter>& adapters) {
  static_assert(sizeof(IP_ADAPTER_ADDRESSES) % 8 == 0 && sizeof(IP_ADAPTER_UNICAST_ADDRESS) % 8 == 0 &&
                sizeof(IP_ADAPTER_ANYCAST_ADDRESS) % 8 == 0 && sizeof(sockaddr_storage) % 8 == 0);
  size_t n = 0;
  for (const FakeAdapter& a : adapters) {
    n += sizeof(IP_ADAPTER_ADDRESSES);
    n += a.unicast.size() * (sizeof(IP_ADAPTER_UNICAST_ADDRESS) + sizeof(sockaddr_storage));
    n += a.anycast.size() * (sizeof(IP_ADAPTER_ANYCAST_ADDRESS) + sizeof(sockaddr_storage));
  }
  return n;
}

template <typename T>
T* Take(char** next) {
  T* p = new (*next) T{};
  *next += sizeof(T);
  return p;
}

// Lays out an adapter chain the way GetAdaptersAddresses does: every record
// inside the one buffer (8-byte aligned) that the caller supplies.
IP_ADAPTER_ADDRESSES* WriteChain(const std::vector<FakeAdapter>& adapters, void* buffer, size_t size) {
  if (size < BytesNeeded(adapters)) {
    ADD_FAILURE() << "buffer of " << size << " bytes too small";
    return nullptr;
  }
  std::memset(buffer, 0, BytesNeeded(adapters));
  char* next = static_cast<char*>(buffer);
  auto address = [&](const FakeAddress& f) {
    auto* s = Take<sockaddr_storage>(&next);
    s->ss_family = static_cast<ADDRESS_FAMILY>(f.family);
    if (f.family == AF_INET) std::memcpy(&reinterpret_cast<sockaddr_in*>(s)->sin_addr, f.bytes.data(), 4);
    if (f.family == AF_INET6) std::memcpy(&reinterpret_cast<sockaddr_in6*>(s)->sin6_addr, f.bytes.data(), 16);
    SOCKET_ADDRESS where{};
    where.lpSockaddr = reinterpret_cast<sockaddr*>(s);
    where.iSockaddrLength = f.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    return where;
  };
  IP_ADAPTER_ADDRESSES* first = nullptr;
  IP_ADAPTER_ADDRESSES** link = &first;
  for (const FakeAdapter& a : adapters) {
    auto* rec = Take<IP_ADAPTER_ADDRESSES>(&next);
    rec->Length = sizeof(*rec);
    IP_ADAPTER_UNICAST_ADDRESS** u_link = &rec->FirstUnicastAddress;
    for (const FakeAddress& f : a.unicast) {
      auto* u = Take<IP_ADAPTER_UNICAST_ADDRESS>(&next);
      u->Length = sizeof(*u);
      u->Address = address(f);
      u->OnLinkPrefixLength = static_cast<UINT8>(f.prefix);
      *u_link = u;
      u_link = &u->Next;
    }
    IP_ADAPTER_ANYCAST_ADDRESS** a_link = &rec->FirstAnycastAddress;
    for (const FakeAddress& f : a.anycast) {
      auto* any = Take<IP_ADAPTER_ANYCAST_ADDRESS>(&next);
      any->Length = sizeof(*any);
      any->Address = address(f);
      *a_link = any;
      a_link = &any->Next;
    }
    *link = rec;
    link = &rec->Next;
  }
  return first;
}

// Walks `adapters` laid out in a buffer of their own.
bool Walk(const std::vector<FakeAdapter>& adapters, std::vector<std::string>* entries, std::string* err) {
  std::vector<ULONGLONG> buffer(BytesNeeded(adapters) / 8);
  return WalkAdapters(WriteChain(adapters, buffer.data(), buffer.size() * 8), entries, err);
}

const std::vector<uint8_t> kLoopback6 = Bytes({0, 0, 0, 0, 0, 0, 0, 1});
const std::vector<uint8_t> kLinkLocal = Bytes({0xfe80, 0, 0, 0, 0, 0, 0, 1});
const std::vector<uint8_t> kMapped = Bytes({0, 0, 0, 0, 0, 0xffff, 0x0a01, 0x0203});

const std::vector<FakeAdapter> kTwoAdapters = {
    {{{AF_INET, {192, 168, 1, 20}, 24}, {AF_INET6, kLinkLocal, 64}}, {{AF_INET6, kMapped}}},
    {{{AF_INET6, kLoopback6, 128}, {AF_INET, {127, 0, 0, 1}, 8}}, {}},
};
const std::vector<std::string> kTwoAdaptersEntries = {"192.168.1.20/24", "fe80::1/64", "10.1.2.3", "::1/128",
                                                       "127.0.0.1/8"};

TEST(WalkAdapters, UnicastThenAnycastPerAdapterInChainOrder) {
  std::vector<std::string> entries;
  std::string err;
  ASSERT_TRUE(Walk(kTwoAdapters, &entries, &err)) << err;
  EXPECT_EQ(entries, kTwoAdaptersEntries);
}

TEST(WalkAdapters, SkipsLocalSocketsAndMarksImpossiblePrefixes) {
  std::vector<std::string> entries;
  std::string err;
  ASSERT_TRUE(Walk({{{{AF_UNIX, {}}, {AF_INET, {10, 0, 0, 1}, 33}, {AF_INET6, kLoopback6, 200}}, {{AF_UNIX, {}}}},
                    {{}, {}}},
                   &entries, &err))
      << err;
  EXPECT_EQ(entries, (std::vector<std::string>{"invalid prefix", "invalid prefix"}));
}

TEST(WalkAdapters, FailsOnAnotherFamilyInEitherList) {
  const std::vector<FakeAdapter> cases[] = {
      {{{{AF_INET, {10, 0, 0, 1}, 8}, {AF_IPX, {}}}, {}}},
      {{{{AF_INET, {10, 0, 0, 1}, 8}}, {}}, {{}, {{AF_APPLETALK, {}}}}},
  };
  for (const auto& adapters : cases) {
    std::vector<std::string> entries = {"kept"};
    std::string err;
    EXPECT_FALSE(Walk(adapters, &entries, &err));
    EXPECT_EQ(err, "route ip+net: sockaddr: address family not supported by protocol");
    EXPECT_EQ(entries, std::vector<std::string>{"kept"});
  }
}

// A stand-in for GetAdaptersAddresses, scripted by the test: each call pops
// the next answer.
struct Answer {
  ULONG result;
  ULONG reported_size;  // written back through the size argument
  bool fill = false;    // lay out kTwoAdapters into the caller's buffer
};
std::vector<Answer> script;
std::vector<ULONG> sizes_given;

ULONG WINAPI FakeGetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved, PIP_ADAPTER_ADDRESSES buffer,
                                      PULONG size) {
  EXPECT_EQ(family, 0u);     // AF_UNSPEC
  EXPECT_EQ(flags, 0x10u);   // GAA_FLAG_INCLUDE_PREFIX
  EXPECT_EQ(reserved, nullptr);
  sizes_given.push_back(*size);
  if (script.empty()) return ERROR_GEN_FAILURE;
  Answer a = script.front();
  script.erase(script.begin());
  if (a.fill) {
    EXPECT_GE(*size, BytesNeeded(kTwoAdapters));
    WriteChain(kTwoAdapters, buffer, *size);
  }
  *size = a.reported_size;
  return a.result;
}

class ListAddressesWithTest : public testing::Test {
 protected:
  void SetUp() override {
    script.clear();
    sizes_given.clear();
  }
};

TEST_F(ListAddressesWithTest, GrowsTheBufferAsOftenAsAsked) {
  script = {{ERROR_BUFFER_OVERFLOW, 20000}, {ERROR_BUFFER_OVERFLOW, 40000}, {NO_ERROR, 40000, true}};
  std::vector<std::string> entries;
  std::string err;
  ASSERT_TRUE(ListAddressesWith(FakeGetAdaptersAddresses, &entries, &err)) << err;
  EXPECT_EQ(entries, kTwoAdaptersEntries);
  ASSERT_EQ(sizes_given.size(), 3u);
  EXPECT_EQ(sizes_given[1], 20000u);
  EXPECT_EQ(sizes_given[2], 40000u);
}

TEST_F(ListAddressesWithTest, NoAdaptersWhenTheCallReportsSizeZero) {
  script = {{NO_ERROR, 0}};
  std::vector<std::string> entries;
  std::string err;
  ASSERT_TRUE(ListAddressesWith(FakeGetAdaptersAddresses, &entries, &err)) << err;
  EXPECT_TRUE(entries.empty());
}

TEST_F(ListAddressesWithTest, FailsWithTheSystemsText) {
  const struct Case {
    Answer answer;
    DWORD code;
  } cases[] = {
      {{ERROR_NOT_ENOUGH_MEMORY, 0}, ERROR_NOT_ENOUGH_MEMORY},
      {{ERROR_NO_DATA, 0}, ERROR_NO_DATA},
      // An overflow that asks for no more room than it had cannot be helped.
      {{ERROR_BUFFER_OVERFLOW, 15000}, ERROR_BUFFER_OVERFLOW},
      {{ERROR_BUFFER_OVERFLOW, 100}, ERROR_BUFFER_OVERFLOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    script = {c.answer, {NO_ERROR, 40000, true}};
    sizes_given.clear();
    std::vector<std::string> entries;
    std::string err;
    EXPECT_FALSE(ListAddressesWith(FakeGetAdaptersAddresses, &entries, &err));
    EXPECT_EQ(err, "route ip+net: getadaptersaddresses: " + os::WinErrorText(c.code));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(sizes_given.size(), 1u);
  }
}

}  // namespace
}  // namespace tolvane::application
