// The "ipInfo" facts: the adapters' addresses and the internet-facing
// address as the IP-echo service sees it.
#include "internal/application/ipinfo.h"

#include <string>
#include <string_view>
#include <vector>

#include "internal/application/addresses.h"
#include "shared/json/json.h"
#include "shared/text/utf8.h"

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

bool IsIPv4(std::string_view text) {
  int parts = 0;
  while (true) {
    size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      if (++digits > 3) return false;
    }
    // No leading zeros: 010 means eight to some readers and ten to others.
    if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return false;
    text.remove_prefix(digits);
    if (++parts == 4) return text.empty();
    if (text.empty() || text[0] != '.') return false;
    text.remove_prefix(1);
  }
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Groups of one to four hexadecimal digits separated by colons, the last two
// of the eight optionally an IPv4 address, one run of zero groups optionally
// shortened to "::". No zone, no brackets.
bool IsIPv6(std::string_view text) {
  int groups = 0;
  bool shortened = false;
  if (text.starts_with("::")) {
    shortened = true;
    text.remove_prefix(2);
    if (text.empty()) return true;
  }
  while (true) {
    size_t digits = 0;
    while (digits < text.size() && IsHex(text[digits])) ++digits;
    if (digits < text.size() && text[digits] == '.') {
      // The IPv4 tail ends the address.
      return IsIPv4(text) && (shortened ? groups + 2 <= 7 : groups + 2 == 8);
    }
    if (digits == 0 || digits > 4) return false;
    text.remove_prefix(digits);
    ++groups;
    if (text.empty()) return shortened ? groups <= 7 : groups == 8;
    if (text[0] != ':') return false;
    text.remove_prefix(1);
    if (!text.empty() && text[0] == ':') {
      if (shortened) return false;
      shortened = true;
      text.remove_prefix(1);
      if (text.empty()) return groups <= 7;
    }
  }
}

// How much of a value from the network an error repeats.
constexpr size_t kExcerpt = 64;

}  // namespace

bool IsAddressLiteral(std::string_view text) { return IsIPv4(text) || IsIPv6(text); }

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
  std::string ip = ReadAnswer(response.body, &read_err);
  if (!read_err.empty()) errors->push_back(read_err);
  if (ip.empty() || IsAddressLiteral(ip)) {
    info.WanIP = std::move(ip);
  } else {
    const bool cut = ip.size() > kExcerpt;
    if (cut) {
      // Not inside a UTF-8 sequence.
      ip.resize(text::Utf8CutPoint(ip, kExcerpt));
    }
    errors->push_back("the IP-echo answer's \"ip\" is not an IP address: \"" + ip + (cut ? "\"..." : "\""));
  }
  return info;
}

IPInfo GetIPInfo(httpclient::Client& client, std::vector<std::string>* errors) {
  return GatherIPInfo(ListAddresses, client, IPEchoURL(), errors);
}

}  // namespace tolvane::application
