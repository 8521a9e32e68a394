// Windows: browsers are not sandboxed from the hosts they start.
#include "internal/browsers/sandbox.h"

namespace tolvane::browsers {

std::vector<SandboxedBrowser> FindSandboxed(const Browser&) { return {}; }

}  // namespace tolvane::browsers
