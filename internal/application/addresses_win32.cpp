#include "internal/application/addresses_win32.h"

#include <mutex>
#include <string>
#include <vector>

#include "internal/application/addresses.h"
#include "shared/os/win32.h"

namespace tolvane::application {
namespace {

constexpr char kListingFailed[] = "route ip+net: getadaptersaddresses: ";

// Appends the entry for one address; false for an unsupported family.
// `prefix_length` is null for an anycast address.
bool AddEntry(const SOCKET_ADDRESS& where, const UINT8* prefix_length, std::vector<std::string>* entries) {
  const sockaddr* sa = where.lpSockaddr;
  if (sa == nullptr || sa->sa_family == AF_UNIX) return true;
  const uint8_t* address;
  size_t size;
  if (sa->sa_family == AF_INET) {
    address = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    size = 4;
  } else if (sa->sa_family == AF_INET6) {
    address = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    size = 16;
  } else {
    return false;
  }
  entries->push_back(prefix_length != nullptr ? UnicastEntry({address, size}, *prefix_length)
                                              : AnycastEntry({address, size}));
  return true;
}

// GetAdaptersAddresses from iphlpapi.dll, loaded from the system directory
// on first use: a run that answers another query never maps the DLL.
GetAdaptersAddressesFunc SystemGetAdaptersAddresses(std::string* err) {
  static GetAdaptersAddressesFunc func = nullptr;
  static DWORD load_error = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE dll = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll != nullptr) {
      func = reinterpret_cast<GetAdaptersAddressesFunc>(
          reinterpret_cast<void*>(::GetProcAddress(dll, "GetAdaptersAddresses")));
    }
    if (func == nullptr) load_error = ::GetLastError();
  });
  if (func == nullptr) *err = kListingFailed + os::WinErrorText(load_error);
  return func;
}

}  // namespace

bool WalkAdapters(const IP_ADAPTER_ADDRESSES* first, std::vector<std::string>* entries, std::string* err) {
  std::vector<std::string> found;
  for (const IP_ADAPTER_ADDRESSES* a = first; a != nullptr; a = a->Next) {
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (!AddEntry(u->Address, &u->OnLinkPrefixLength, &found)) {
        *err = kUnsupportedFamily;
        return false;
      }
    }
    for (const IP_ADAPTER_ANYCAST_ADDRESS* any = a->FirstAnycastAddress; any != nullptr; any = any->Next) {
      if (!AddEntry(any->Address, nullptr, &found)) {
        *err = kUnsupportedFamily;
        return false;
      }
    }
  }
  entries->insert(entries->end(), found.begin(), found.end());
  return true;
}

bool ListAddressesWith(GetAdaptersAddressesFunc get, std::vector<std::string>* entries, std::string* err) {
  // Large enough for most machines in one call.
  ULONG size = 15000;
  std::vector<ULONGLONG> buffer;  // the records need 8-byte alignment
  for (;;) {
    buffer.assign((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG), 0);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    ULONG reported = size;
    ULONG rc = get(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, first, &reported);
    if (rc == NO_ERROR) {
      if (reported == 0) return true;  // no adapters at all
      return WalkAdapters(first, entries, err);
    }
    if (rc != ERROR_BUFFER_OVERFLOW || reported <= size) {
      *err = kListingFailed + os::WinErrorText(rc);
      return false;
    }
    size = reported;
  }
}

bool ListAddresses(std::vector<std::string>* entries, std::string* err) {
  GetAdaptersAddressesFunc get = SystemGetAdaptersAddresses(err);
  return get != nullptr && ListAddressesWith(get, entries, err);
}

}  // namespace tolvane::application
