#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "internal/application/addresses.h"
#include "internal/application/addresses_posix.h"
#include "shared/os/os.h"

namespace tolvane::application {
namespace {

unsigned OneBits(const uint8_t* mask, size_t n) {
  unsigned bits = 0;
  for (size_t i = 0; i < n; ++i) bits += std::popcount(mask[i]);
  return bits;
}

}  // namespace

bool WalkInterfaces(const ifaddrs* first, std::vector<std::string>* entries, std::string* err) {
  // The kernel lists every interface's link-layer record first, then the
  // IPv4 addresses of all of them, then the IPv6 ones; gathering per name
  // puts each interface's addresses together, as an adapter's are on Windows.
  std::vector<std::pair<std::string, std::vector<std::string>>> interfaces;
  for (const ifaddrs* ifa = first; ifa != nullptr; ifa = ifa->ifa_next) {
    const std::string name = ifa->ifa_name != nullptr ? ifa->ifa_name : "";
    auto it = interfaces.begin();
    while (it != interfaces.end() && it->first != name) ++it;
    if (it == interfaces.end()) it = interfaces.insert(it, {name, {}});

    if (ifa->ifa_addr == nullptr) continue;
    const sa_family_t family = ifa->ifa_addr->sa_family;
    if (family == AF_PACKET || family == AF_UNIX) continue;
    const uint8_t* address;
    size_t size;
    if (family == AF_INET) {
      address = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr);
      size = 4;
    } else if (family == AF_INET6) {
      address = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr);
      size = 16;
    } else {
      *err = kUnsupportedFamily;
      return false;
    }
    unsigned prefix = 0;
    if (ifa->ifa_netmask != nullptr && ifa->ifa_netmask->sa_family == family) {
      const sockaddr* m = ifa->ifa_netmask;
      prefix = family == AF_INET
                   ? OneBits(reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(m)->sin_addr), 4)
                   : OneBits(reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(m)->sin6_addr), 16);
    }
    it->second.push_back(UnicastEntry({address, size}, prefix));
  }
  for (auto& [name, list] : interfaces) entries->insert(entries->end(), list.begin(), list.end());
  return true;
}

bool ListAddresses(std::vector<std::string>* entries, std::string* err) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    *err = "route ip+net: getifaddrs: " + os::ErrorText(errno);
    return false;
  }
  std::vector<std::string> found;
  bool ok = WalkInterfaces(list, &found, err);
  ::freeifaddrs(list);
  if (ok) entries->insert(entries->end(), found.begin(), found.end());
  return ok;
}

}  // namespace tolvane::application
