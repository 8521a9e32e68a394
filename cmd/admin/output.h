// Small output helpers for the admin tool's commands.
#pragma once

#include <string>

#include "internal/platform/os.h"

namespace tolvane::admin {

platform::File& Out();
platform::File& Err();
void Print(platform::File& f, const std::string& text);
// Writes "tolvane-admin: <problem>" and a hint to standard error;
// returns the status for a bad command line (2).
int Usage(const std::string& problem);

}  // namespace tolvane::admin
