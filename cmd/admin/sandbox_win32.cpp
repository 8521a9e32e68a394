// Windows: browsers are not sandboxed from the hosts they start.
#include "cmd/admin/sandbox.h"

namespace tolvane::admin {

std::vector<SandboxedBrowser> FindSandboxed(const Browser&) { return {}; }

}  // namespace tolvane::admin
