#include "internal/trust/trust.h"

namespace tolvane::trust {

os::File OpenTrustedProgram(const std::string& path, std::string* why) {
  os::File program = os::OpenProgram(path, why);
  if (!program.valid()) return program;
  const FileAccess a = InspectFile(path);
  *why = !a.foreign_owner.empty() ? a.foreign_owner : a.open_to_others;
  if (!why->empty()) return os::File();
  return program;
}

bool TrustedProgram(const std::string& path, std::string* why) { return OpenTrustedProgram(path, why).valid(); }

}  // namespace tolvane::trust
