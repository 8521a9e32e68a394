// GetIPInfo's parts, for tests: they substitute the address listing and ask
// their own loopback servers instead of the IP-echo service. Production code
// calls GetIPInfo (application.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/application/application.h"
#include "shared/httpclient/httpclient.h"

namespace tolvane::application {

// Produces the adapter address entries, as ListAddresses (addresses.h) does.
using AddressLister = std::function<bool(std::vector<std::string>* entries, std::string* err)>;

// "https://" + the IP-echo host chosen when the program was built + "/v1/ip.json".
std::string IPEchoURL();

// Whether `text` is an IPv4 address in dotted decimal (no leading zeros) or
// an IPv6 address in any of its text forms (no zone, no brackets). An "ip"
// answer that is neither leaves "internetIp" empty, with an error.
bool IsAddressLiteral(std::string_view text);

// GetIPInfo with the listing and the URL given.
IPInfo GatherIPInfo(const AddressLister& list, httpclient::Client& client, const std::string& url,
                    std::vector<std::string>* errors);

}  // namespace tolvane::application
