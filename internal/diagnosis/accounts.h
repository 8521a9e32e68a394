// diagnose's look at every other account: the per-user registrations that
// each one's browsers read before the machine-wide ones, read as that
// account's data (internal/browsers/accounts.h) and judged as its browser
// judges them, with CheckManifest's own checks, starting nothing. Run as
// root or elevated it is part of every diagnose; otherwise --all-users asks
// for it (and reads what this account may read).
//
// A home is given a second: one on a file system that does not answer by
// then is reported as not checked, and the other homes on that file system
// are not tried. A home the mount table shows is not mounted is never
// touched. The walk itself is internal/browsers/account_walk.h's.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "internal/diagnosis/diagnose.h"
#include "internal/diagnosis/finding.h"
#include "internal/browsers/account_walk.h"
#include "internal/browsers/accounts.h"
#include "internal/browsers/browser.h"

namespace tolvane::diagnosis {

// How long one home may take to answer.
inline constexpr std::chrono::milliseconds kHomeLimit = browsers::kAccountHomeLimit;

// The lines for browsers::OtherAccounts(): for each account's per-user
// registrations one line per registration (FAIL where its browser will not
// reach the helper, with that browser's words and the fix), the accounts
// not checked and why, and one line that counts them.
void CheckAccounts(const Options& o, const std::vector<const browsers::Browser*>& browsers,
                   std::vector<Finding>* lines);
// The same for `accounts`, each home given `limit`.
void CheckAccounts(const Options& o, const std::vector<const browsers::Browser*>& browsers,
                   const std::vector<browsers::Account>& accounts, std::chrono::milliseconds limit,
                   std::vector<Finding>* lines);

// What came of one account.
struct AccountOutcome {
  using End = browsers::HomeEnd;
  End end = End::NotTried;
  std::vector<Finding> lines;
};
// The walk that runs them: browsers::RunWithLimit.
using browsers::RunWithLimit;

}  // namespace tolvane::diagnosis
