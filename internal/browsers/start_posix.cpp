// Linux: every browser starts the host itself, with pipes, whatever its
// path; nothing in a path is read by a shell.
#include "internal/browsers/start.h"

namespace tolvane::browsers {

HostStart HowStarts(const Browser&, const std::vector<PolicySource>&) { return {}; }

std::string LaunchDirectlyFix(const Browser&) { return ""; }

}  // namespace tolvane::browsers
