// The values the Windows installer leaves for its custom action in the
// product's own key, HKLM\Software\Tolvane\tolvane-helper (64-bit view).
// Only administrators can write that key, and values read from it are data
// that no command line ever sees. install's alone; installer_values_posix.cpp
// and installer_values_win32.cpp each define them.
#pragma once

#include <map>
#include <string>

namespace tolvane::admin {

// Each value's name and its text, the absent ones left out. Fails elsewhere
// than on Windows.
bool ReadInstallerValues(std::map<std::string, std::string>* values, std::string* err);
// Stores `value` under `name` in that key when the key exists (the
// installer's product is installed); otherwise does nothing.
bool UpdateInstallerValue(const std::string& name, const std::string& value, std::string* err);

}  // namespace tolvane::admin
