/*
 * Implements both functions without a registry: reading fails with a message, storing succeeds and
 * does nothing.
 */
#include "cmd/admin/installer_values.h"

namespace tolvane::admin {

bool ReadInstallerValues(std::map<std::string, std::string>*, std::string* err) {
  *err = "--installer is for the Windows installer's own action";
  return false;
}

bool UpdateInstallerValue(const std::string&, const std::string&, std::string*) { return true; }

}  // namespace tolvane::admin
