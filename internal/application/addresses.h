// The addresses that the machine's network adapters carry, as the "ipInfo"
// answer lists them: one text per address, adapter by adapter.
//
// The texts come from our own formatter, not the system's (whose outputs
// differ between systems and versions): IPv4 in dotted decimal; IPv6 in the
// canonical form of RFC 5952, except that an IPv4-mapped address
// (::ffff:a.b.c.d) is written as the IPv4 address alone; never a zone. A
// unicast address is followed by "/" and its on-link prefix length (for an
// IPv4-mapped address the length less 96, or 0 below 96); an anycast
// address stands alone.
//
// addresses_posix.cpp and addresses_win32.cpp each define ListAddresses.
// Everything here is safe to call from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolvane::application {

// The entry for a unicast address whose prefix length is longer than its
// family's width (32 or 128 bits): it stands for address and length both.
inline constexpr char kInvalidPrefix[] = "invalid prefix";

// The listing fails on an address of a family other than IPv4, IPv6 and
// local sockets (which are skipped).
inline constexpr char kUnsupportedFamily[] = "route ip+net: sockaddr: address family not supported by protocol";

// The text of a 4-byte (IPv4) or 16-byte (IPv6) address in network order.
std::string FormatAddress(std::span<const uint8_t> address);
// "address/prefix", or kInvalidPrefix.
std::string UnicastEntry(std::span<const uint8_t> address, unsigned prefix_length);
// The address alone.
std::string AnycastEntry(std::span<const uint8_t> address);

// Lists the address of every adapter the system reports, whatever its kind
// or state, in the system's order. Returns false with `err` set (and
// `entries` untouched) when the system cannot list them or reports an
// address of an unsupported family.
bool ListAddresses(std::vector<std::string>* entries, std::string* err);

}  // namespace tolvane::application
