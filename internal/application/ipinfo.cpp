// The "ipInfo" facts: the adapters' addresses and the internet-facing
// address as the IP-echo service sees it.
#include "internal/application/ipinfo.h"

#include <string>
#include <string_view>
#include <vector>

#include "internal/application/addresses.h"
#include "shared/json/json.h"

#ifndef TOLVANE_IPECHO_HOST
#error "TOLVANE_IPECHO_HOST must name the IP-echo service's host"
#endif

namespace tolvane::application {
namespace {

// The request is a plain GET of a fixed URL with no headers or body of its
// own; building it comes down to making sure the URL is one the client can
// send.
bool BuildRequest(const std::string& url, std::string* err) {
  std::string_view rest = url;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    *err = "invalid URL \"" + url + "\": the scheme is not http or https";
    return false;
  }
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
    *err = "invalid URL \"" + url + "\": no host";
    return false;
  }
  return true;
}

// Decodes the first JSON value of the answer into the one-field record
// {"ip": text}. Returns the address, empty when the key is missing, null or
// of another kind, or when the body holds no complete value.
std::string ReadAnswer(const std::string& body, std::string* err) {
  std::string ip;
  const json::Member record[] = {json::Member::Text("ip", &ip)};
  json::StringSource in(body);
  if (json::Decode(in, record, "IPResponse", err)) return ip;
  // A value of the wrong kind under another key spelling of "ip" may follow a
  // good one, and is reported without losing it; but a body that breaks off
  // or is not JSON at all yields nothing, whatever was read before the fault.
  if (err->starts_with("json: cannot unmarshal ")) return ip;
  return "";
}

}  // namespace

std::string IPEchoURL() { return std::string("https://") + TOLVANE_IPECHO_HOST + "/v1/ip.json"; }

IPInfo GatherIPInfo(const AddressLister& list, httpclient::Client& client, const std::string& url,
                    std::vector<std::string>* errors) {
  IPInfo info;

  std::vector<std::string> entries;
  std::string list_err;
  if (list(&entries, &list_err)) {
    info.LocalIps = std::move(entries);
  } else {
    errors->push_back(list_err);
  }

  std::string build_err;
  if (!BuildRequest(url, &build_err)) {
    errors->push_back(build_err);
    return info;
  }
  httpclient::Response response;
  std::string send_err;
  if (!client.Get(url, &response, &send_err)) {
    errors->push_back("Get \"" + url + "\": " + send_err);
    return info;
  }
  // Whatever the status: an error page that still carries "ip" counts.
  std::string read_err;
  info.WanIP = ReadAnswer(response.body, &read_err);
  if (!read_err.empty()) errors->push_back(read_err);
  return info;
}

IPInfo GetIPInfo(httpclient::Client& client, std::vector<std::string>* errors) {
  return GatherIPInfo(ListAddresses, client, IPEchoURL(), errors);
}

}  // namespace tolvane::application
