// The discovery of the three identity facts the "assetInfo" and
// "registrationInfo" answers carry: host name, user name and asset
// identifier. identity_posix.cpp and identity_win32.cpp each define the
// three lookups; GetHostInfo (hostinfo.cpp) puts them together with the
// values the configuration pins.
//
// Each lookup returns true with its value, or false with one error text and
// the value untouched. They keep no state and are safe to call from any
// thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/application/application.h"
#include "internal/config/config.h"

namespace tolvane::application {

// The machine's host name as the system reports it. Windows: the physical
// DNS host name, no domain; errors "ComputerNameEx: <system text>". Linux:
// the kernel's node name; errors "uname: <system text>".
bool DiscoverHostname(std::string* name, std::string* err);

// The account the process runs as. Windows: "domain\account" of the process
// token's user, which must be a user account ("user: should be user account
// type, not <kind>"), other errors the failing call's system text. Linux:
// the effective user's account name alone (there is no domain), errors the
// system text or "user: unknown userid <uid>". The system check shows the
// same name.
bool CurrentUserName(std::string* name, std::string* err);

// The asset identifier. Windows: the machine GUID from the registry's
// 64-bit view. Linux: the content of /etc/machine-id, else of
// /var/lib/dbus/machine-id, trailing white space removed. Errors start with
// "machineid: ".
bool DiscoverAssetID(std::string* id, std::string* err);

// The lookups GetHostInfoWith asks; tests put fakes in their place.
struct Discovery {
  std::function<bool(std::string*, std::string*)> Hostname = DiscoverHostname;
  std::function<bool(std::string*, std::string*)> Username = CurrentUserName;
  std::function<bool(std::string*, std::string*)> AssetID = DiscoverAssetID;
};

// GetHostInfo with the given lookups.
HostInfo GetHostInfoWith(const config::Config& cfg, const Discovery& discover, std::vector<std::string>* errors);

}  // namespace tolvane::application
