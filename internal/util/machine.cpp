#include "internal/util/machine.h"
namespace tolvane::util {
std::string GenerateMachineID() { return "00000000-0000-4000-8000-000000000000"; }
}  // namespace tolvane::util
