// `tolvane-admin install` and `uninstall`: register the helper as the
// native-messaging host com.tolvane.helper with the browsers of Browsers() (the
// Chromium family and Firefox), per user or machine-wide, and take that back.
//
// Install is idempotent: a manifest that is already as it should be is left
// as it is; one of ours keeps the callers it allows and gains the new ones
// (--replace: only the new ones, saying which lost their access) and loses
// those removed (--remove-origin, --remove-extension; a manifest left
// allowing nobody is taken away as uninstall takes it); a file that is not
// a manifest of our host is touched only with --force. Every manifest is
// written whole to a temporary file and renamed into place, mode 0644 in
// directories created 0755; a directory install had to make is marked so
// (MadeDirsMarker), and uninstall removes it again once it is empty. Per
// user, without --browser, only the browsers present for the account
// (BrowserPresent) are registered. Uninstall removes only manifests that
// name our host and only our own registry keys, and never a registration
// that a browser it was not asked about shares (RegistrationOf) unless
// --browser names them all. Each step is reported as one line; a failed
// step does not stop the others.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/admin/output.h"
#include "internal/browsers/manifest.h"
#include "internal/browsers/places.h"
#include "internal/config/config.h"

namespace tolvane::admin {

struct InstallOptions {
  std::vector<const browsers::Browser*> browsers;    // empty: all four
  browsers::Placement place;                         // --system, --dir, --helper
  std::vector<std::string> origins;        // --origin, for the Chromium family
  std::vector<std::string> extension_ids;  // --extension-id, for Firefox
  std::vector<std::string> remove_origins;        // --remove-origin: no longer allowed (Chromium family)
  std::vector<std::string> remove_extension_ids;  // --remove-extension: likewise for Firefox
  bool replace = false;                    // --replace: allow only these callers
  bool force = false;                      // --force: replace a file that is not a manifest of ours
  bool installer = false;                  // --installer: the values come from the Windows installer
  bool json = false;                       // --json: the steps as one JSON document (FormatStepsJson)
};

// The file in a manifest directory that install made, naming the
// directories it made there (that one and those above it, deepest first),
// one a line after a comment. uninstall reads it only when nobody but the
// administrators or the caller could have written it.
inline constexpr const char* kMadeDirsMarker = ".com.tolvane.helper.made-dirs";

// Parses the options of install (or, with `uninstall`, of uninstall, which
// takes no callers). Fails with the problem, for Usage.
bool ParseInstallOptions(const std::vector<std::string>& args, bool uninstall, InstallOptions* o, std::string* err);

std::vector<Line> Install(const InstallOptions& o);

// Splits an installer property's list: items separated by commas,
// spaces around them ignored, empty items skipped.
std::vector<std::string> SplitList(std::string_view text);

// What the Windows installer hands its deferred action, as data in the
// product's key (ReadInstallerValues), never on a command line:
//   AllowedOrigins, AllowedExtensions   lists (SplitList) of callers
//   CompanyId, SiteId                   a configuration to write when none exists
//   HostId, UserId, AssetId             its optional overrides
// Every value is checked: callers as --origin and --extension-id check
// them, the others at most 256 characters without control characters.
// Fills the machine-wide options for the helper `helper`, and *cfg when
// CompanyId or SiteId is given. Fails with the first bad value.
bool ParseInstallerValues(const std::map<std::string, std::string>& values, const std::string& helper,
                          InstallOptions* o, std::optional<config::Config>* cfg, std::string* err);

// Writes `cfg` (a fresh machine identifier) as the machine-wide
// configuration unless one is there: an administrator's configuration is
// never replaced by the installer.
Line WriteInstallerConfig(config::Config cfg);

// What a browser will meet when it starts `helper`, checked as diagnose
// does: a configuration found where the helper looks and read by its own
// reader, then a "version" exchange. What is missing comes back as WARN
// lines naming the command that fixes it; install still succeeded.
std::vector<Line> CheckHelper(const std::string& helper);
std::vector<Line> Uninstall(const InstallOptions& o);

// uninstall --system, after Uninstall: beside each manifest of `places`
// (the subject to report under, the manifest's path) that is gone, the
// note of made directories install left there is removed when it is ours (nobody but the administrators could have
// written it or changed a directory above it, and it names this directory
// first), with the directories it names once empty; a note that is not
// ours is named and left.
void ClearMadeDirsNotes(const std::vector<std::pair<std::string, std::string>>& places, std::vector<Line>* lines);

}  // namespace tolvane::admin
