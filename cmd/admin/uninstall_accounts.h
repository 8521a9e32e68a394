// uninstall --system's look at every other account once the machine-wide
// registrations are gone: the per-user registrations of com.tolvane.helper
// that are left in their homes (Windows: in the profiles loaded in
// HKEY_USERS), each still naming a helper that the package may have taken
// away. Each is said with what that account, or root, can do about it,
// never left behind in silence; nothing of it is changed or started here,
// and none of it fails the uninstall. The homes are read as diagnose reads
// them (internal/browsers/account_walk.h): as that account's data, each
// within a limit, none that is not mounted.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cmd/admin/output.h"
#include "internal/browsers/accounts.h"
#include "internal/browsers/browser.h"

namespace tolvane::admin {

// The lines for `accounts`, each home given `limit`: one that counts them,
// a WARN for each registration of ours left (the account, the file or key,
// the helper it names, and the fix: the file removed as that account, or
// the key and its file), the registrations that could not be read, and the
// homes not read. `helper` is the helper of this installation.
void ListLeftRegistrations(const std::vector<const browsers::Browser*>& browsers, const std::string& helper,
                           const std::vector<browsers::Account>& accounts, std::chrono::milliseconds limit,
                           std::vector<Line>* lines);
// The same for browsers::OtherAccounts(), each home given a second.
void ListLeftRegistrations(const std::vector<const browsers::Browser*>& browsers, const std::string& helper,
                           std::vector<Line>* lines);

// What a removal of the machine-wide registrations leaves, kept on purpose
// or each account's own, which uninstall --system names: every account's
// log of the helper, the machine-wide configuration when it is there, and
// the notes of the directories install made beside each per-user
// registration left.
Line WhatStays();

}  // namespace tolvane::admin
