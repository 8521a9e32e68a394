// The browsers' native-messaging policies as they are set on this machine
// (Linux: the *.json files of a browser's managed policy directory;
// Windows: its policy key in HKLM and HKCU). Reading them is
// policy_posix.cpp's and policy_win32.cpp's; the files' format is
// manifest.h's ParsePolicyFile.
#pragma once

#include <string>
#include <vector>

#include "internal/browsers/accounts.h"
#include "internal/browsers/browser.h"
#include "internal/browsers/manifest.h"

namespace tolvane::browsers {

// The policies of one place they are read from.
struct PolicySource {
  std::string where;
  NativeMessagingPolicy policy;
  std::string problem;  // why the place could not be read ("" when it could)
};

// The browser's native-messaging policies, one entry per place they are
// read from, the place that takes precedence first (Linux: the files of the
// managed policy directory by name; Windows: the policy key in HKLM, then
// in HKCU).
std::vector<PolicySource> ReadPolicies(const Browser& b);
// Those that the browser of another account follows, in the same order:
// Linux, the machine's (ReadPolicies); Windows, the policy key in HKLM,
// then in that account's hive in HKEY_USERS.
std::vector<PolicySource> ReadAccountPolicies(const Browser& b, const Account& a);
// The *.json policy files of a directory, by name (none when it does not
// exist).
std::vector<PolicySource> ReadPolicyFiles(const std::string& dir);

}  // namespace tolvane::browsers
