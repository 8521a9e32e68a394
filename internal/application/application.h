// The host facts the queries report. Each gatherer always returns its
// record; a fact that could not be found leaves its field empty and adds one
// error text to `errors`, in the order the facts are gathered.
#pragma once

#include <string>
#include <vector>

#include "internal/config/config.h"
#include "shared/httpclient/httpclient.h"

namespace tolvane::application {

struct HostInfo {
  std::string Hostname;
  std::string Username;
  std::string AssetID;
};

struct IPInfo {
  std::vector<std::string> LocalIps;
  std::string WanIP;
};

// Host name, user, asset identifier: pinned by the configuration (announced
// on the standard-error log) or discovered.
HostInfo GetHostInfo(const config::Config& cfg, std::vector<std::string>* errors);

// The adapters' addresses and the internet-facing address from the IP-echo
// service.
IPInfo GetIPInfo(httpclient::Client& client, std::vector<std::string>* errors);

}  // namespace tolvane::application
