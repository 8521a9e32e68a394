#include "internal/hostcall/hostcall.h"
#include "internal/platform/platform.h"
#include "shared/os/os.h"

namespace tolvane::hostcall {

std::vector<std::string> CompanionPrograms(const std::string& helper) {
  // Where the helper itself looks for it: beside its resolved file.
  const std::string dir = os::ProgramDir(helper);
  return {platform::Join({dir.empty() ? "/" : dir, "tolvane-helper-fetch"})};
}

}  // namespace tolvane::hostcall
