// diagnose's look at the extensions really installed: for each browser,
// every profile of this account (and with --all-users of every other
// account with a home, read as that account's data: below its home,
// bounded, through no link, each home within a limit), the extensions that ask for native messaging, with
// their ID, name, version and whether they are enabled, each judged
// against what the registration the browser uses allows. One that is not
// allowed is a warning naming the profile and the ID (it may be meant for
// another host); a caller named with --origin or --extension-id that no
// profile holds is said so. A profile file that cannot be read or does not
// parse is a warning, never the end of the checks.
#pragma once

#include <chrono>
#include <vector>

#include "internal/diagnosis/diagnose.h"
#include "internal/diagnosis/finding.h"
#include "internal/browsers/accounts.h"
#include "internal/browsers/browser.h"

namespace tolvane::diagnosis {

void CheckInstalledExtensions(const Options& o, const std::vector<const browsers::Browser*>& browsers,
                              std::vector<Finding>* lines);
// The same with the other accounts given (with --all-users, every one of
// browsers::OtherAccounts), each account's profiles read on a thread of
// their own within `limit` (browsers::RunEachWithLimit): one that takes
// longer is named, not waited on. Accounts whose homes are not to be read
// (Account::unchecked) are left to the account check, which names them.
void CheckInstalledExtensions(const Options& o, const std::vector<const browsers::Browser*>& browsers,
                              const std::vector<browsers::Account>& others, std::chrono::milliseconds limit,
                              std::vector<Finding>* lines);

}  // namespace tolvane::diagnosis
