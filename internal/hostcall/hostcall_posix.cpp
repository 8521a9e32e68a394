#include "internal/hostcall/hostcall.h"
#include "internal/platform/platform.h"

namespace tolvane::hostcall {

std::vector<std::string> CompanionPrograms(const std::string& helper) {
  const std::string dir = platform::Dir(helper);
  return {platform::Join({dir.empty() ? "/" : dir, "tolvane-helper-fetch"})};
}

}  // namespace tolvane::hostcall
