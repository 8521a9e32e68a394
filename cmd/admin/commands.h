// The commands of tolvane-admin, each run by the table in main.cpp with the
// words after its name; each returns the process's exit status (2 for a bad
// command line). A command's own header (install.h, diagnose.h, ...) is for
// its tests; commands never include each other's: what two of them share
// lives below them (internal/browsers, internal/trust, internal/hostcall,
// internal/config).
#pragma once

#include <string>
#include <vector>

namespace tolvane::admin {

int InstallCommand(const std::vector<std::string>& args);    // install.cpp
int UninstallCommand(const std::vector<std::string>& args);  // install.cpp
int DiagnoseCommand(const std::vector<std::string>& args);   // diagnose.cpp
int ConfigCommand(const std::vector<std::string>& args);     // config_command.cpp
int QueryCommand(const std::vector<std::string>& args);      // query.cpp

}  // namespace tolvane::admin
