#include "internal/hostcall/hostcall.h"

namespace tolvane::hostcall {

// The Windows helper does its own HTTPS (WinHTTP) and starts nothing.
std::vector<std::string> CompanionPrograms(const std::string&) { return {}; }

}  // namespace tolvane::hostcall
