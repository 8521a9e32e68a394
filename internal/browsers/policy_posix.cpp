// Linux: the policies are the *.json files of the browser's managed policy
// directory.
#include "internal/browsers/policy.h"

namespace tolvane::browsers {

std::vector<PolicySource> ReadPolicies(const Browser& b) {
  if (b.policy_dir == nullptr) return {};
  return ReadPolicyFiles(b.policy_dir);
}

// Every account's browser reads the same directory.
std::vector<PolicySource> ReadAccountPolicies(const Browser& b, const Account&) { return ReadPolicies(b); }

}  // namespace tolvane::browsers
