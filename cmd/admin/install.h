// `tolvane-admin install` and `uninstall`: register the helper as the
// native-messaging host com.tolvane.helper with the browsers of Browsers() (the
// Chromium family and Firefox), per user or machine-wide, and take that back.
//
// Install is idempotent: a manifest that is already as it should be is left
// as it is, one of ours that differs is replaced, and a file that is not a
// manifest of our host is never touched. Uninstall removes only manifests
// that name our host and only our own registry keys. Each step is reported
// as one line; a failed step does not stop the others.
#pragma once

#include <string>
#include <vector>

#include "cmd/admin/hosts.h"
#include "cmd/admin/output.h"

namespace tolvane::admin {

struct InstallOptions {
  std::vector<const Browser*> browsers;    // empty: all four
  Placement place;                         // --system, --dir, --helper
  std::vector<std::string> origins;        // --origin, for the Chromium family
  std::vector<std::string> extension_ids;  // --extension-id, for Firefox
};

// Parses the options of install (or, with `uninstall`, of uninstall, which
// takes no callers). Fails with the problem, for Usage.
bool ParseInstallOptions(const std::vector<std::string>& args, bool uninstall, InstallOptions* o, std::string* err);

std::vector<Line> Install(const InstallOptions& o);
std::vector<Line> Uninstall(const InstallOptions& o);

// The subcommands; they return the process exit status.
int InstallCommand(const std::vector<std::string>& args);
int UninstallCommand(const std::vector<std::string>& args);

}  // namespace tolvane::admin
