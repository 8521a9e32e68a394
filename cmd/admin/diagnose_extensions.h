// diagnose's look at the extensions really installed: for each browser,
// every profile of this account (and with --all-users of every account
// with a home, read as that account's data: below its home, bounded,
// through no link), the extensions that ask for native messaging, with
// their ID, name, version and whether they are enabled, each judged
// against what the registration the browser uses allows. One that is not
// allowed is a warning naming the profile and the ID (it may be meant for
// another host); a caller named with --origin or --extension-id that no
// profile holds is said so. A profile file that cannot be read or does not
// parse is a warning, never the end of the checks.
#pragma once

#include <vector>

#include "cmd/admin/diagnose.h"
#include "cmd/admin/output.h"
#include "internal/browsers/browser.h"

namespace tolvane::admin {

void CheckInstalledExtensions(const DiagnoseOptions& o, const std::vector<const browsers::Browser*>& browsers,
                              std::vector<Line>* lines);

}  // namespace tolvane::admin
