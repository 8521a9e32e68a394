// The Windows address listing, split at the system call so that tests can
// run the real buffer handling and walker over fabricated adapter chains.
// Only Windows sources include this header.
#pragma once

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

#include <string>
#include <vector>

namespace tolvane::application {

// The signature of GetAdaptersAddresses.
using GetAdaptersAddressesFunc = ULONG(WINAPI*)(ULONG family, ULONG flags, PVOID reserved,
                                                PIP_ADAPTER_ADDRESSES addresses, PULONG size);

// Calls `get` as ListAddresses calls GetAdaptersAddresses (all families,
// with prefixes, the buffer grown for as long as the call asks for more) and
// walks the chain it fills in.
bool ListAddressesWith(GetAdaptersAddressesFunc get, std::vector<std::string>* entries, std::string* err);

// Turns an adapter chain into entries (see addresses.h): adapters in chain
// order, each one's unicast addresses and then its anycast addresses, local
// sockets skipped, any family but IPv4 and IPv6 failing the walk.
bool WalkAdapters(const IP_ADAPTER_ADDRESSES* first, std::vector<std::string>* entries, std::string* err);

}  // namespace tolvane::application
