// GetIPInfo's parts, for tests: they substitute the address listing and ask
// their own loopback servers instead of the IP-echo service. Production code
// calls GetIPInfo (application.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/application/application.h"
#include "shared/httpclient/httpclient.h"

namespace tolvane::application {

// Produces the adapter address entries, as ListAddresses (addresses.h) does.
using AddressLister = std::function<bool(std::vector<std::string>* entries, std::string* err)>;

// "https://" + the IP-echo host chosen when the program was built + "/v1/ip.json".
std::string IPEchoURL();

// GetIPInfo with the listing and the URL given.
IPInfo GatherIPInfo(const AddressLister& list, httpclient::Client& client, const std::string& url,
                    std::vector<std::string>* errors);

}  // namespace tolvane::application
