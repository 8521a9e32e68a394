#include <optional>
#include <string_view>

#include "internal/application/application.h"
#include "internal/application/identity.h"
#include "shared/log/log.h"

namespace tolvane::application {
namespace {

// A pinned value wins without asking the system, so a fact the system
// cannot give can still be reported, and pinning one fact never produces an
// error for it. Presence alone decides: an empty pinned text pins too.
void Settle(const std::optional<std::string>& pinned, std::string_view announcement,
            const std::function<bool(std::string*, std::string*)>& lookup, std::string* field,
            std::vector<std::string>* errors) {
  if (pinned) {
    log::Printf(announcement, *pinned);
    *field = *pinned;
    return;
  }
  std::string value;
  std::string err;
  if (lookup(&value, &err)) {
    *field = std::move(value);
  } else {
    errors->push_back(std::move(err));
  }
}

}  // namespace

HostInfo GetHostInfoWith(const config::Config& cfg, const Discovery& discover, std::vector<std::string>* errors) {
  HostInfo info;
  const config::AssetInfo& pinned = cfg.Overrides.AssetInfo;
  Settle(pinned.HostID, "Overriding discovered hostname with: %s", discover.Hostname, &info.Hostname, errors);
  Settle(pinned.UserID, "Overriding discovered user with: %s", discover.Username, &info.Username, errors);
  Settle(pinned.AssetID, "Overriding discovered assetid with: %s", discover.AssetID, &info.AssetID, errors);
  return info;
}

HostInfo GetHostInfo(const config::Config& cfg, std::vector<std::string>* errors) {
  return GetHostInfoWith(cfg, Discovery{}, errors);
}

}  // namespace tolvane::application
