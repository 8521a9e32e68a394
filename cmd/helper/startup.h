// The start-up steps that belong to the configuration: loading the file and
// the system check. Both run on the main task before the message task exists.
#pragma once

#include <string>

#include "internal/config/config.h"
#include "shared/log/log.h"

namespace tolvane::helper {

// Opens the configuration where config::Locate finds it (the machine-wide
// file, else "tolvane-helper.conf" in `rootDir`) and reads it. Ends the process with status 1 (after the specified lines) when
// neither opens or the file does not parse. The opened file stays open for
// the life of the process. Every failure is also written on `logFile` (the
// log file alone; null when there is none).
config::Config LoadConfiguration(const std::string& rootDir, log::Logger& trace, log::Logger* logFile);

// Prints the version, the account and the configuration on `trace`, then
// ends the process with status 0.
[[noreturn]] void RunSystemCheck(const config::Config& cfg, log::Logger& trace);

}  // namespace tolvane::helper
