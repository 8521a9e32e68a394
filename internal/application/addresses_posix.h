// The POSIX address listing's walker, apart from getifaddrs so that tests
// can hand it fabricated lists. Only POSIX sources include this header.
#pragma once

#include <ifaddrs.h>

#include <string>
#include <vector>

namespace tolvane::application {

// Turns a getifaddrs list into entries (see addresses.h): grouped by
// interface, interfaces in the order they first appear, each interface's
// addresses in list order; link-layer and local-socket records and records
// without an address skipped; any other family fails the walk. Linux keeps
// no anycast addresses in this list, so every entry is a unicast one, its
// prefix length the count of one bits in its netmask.
bool WalkInterfaces(const ifaddrs* first, std::vector<std::string>* entries, std::string* err);

}  // namespace tolvane::application
