// `tolvane-admin config generate`: a configuration file made from options,
// written through the config module so that it reads back exactly.
#pragma once

#include <string>
#include <vector>

#include "internal/config/config.h"

namespace tolvane::admin {

struct GenerateOptions {
  config::Config cfg;  // the values given; MachineID absent unless --machine-id
  std::string out;     // the file to write, or "-" for standard output
  bool force = false;  // replace an existing file
};

bool ParseGenerateOptions(const std::vector<std::string>& args, GenerateOptions* o, std::string* err);

// Writes the file (never replacing one unless `force`), filling in a fresh
// machine identifier when none was given. Returns "" or the failure.
std::string Generate(GenerateOptions& o);

// `config <subcommand> ...`; returns the process exit status.
int ConfigCommand(const std::vector<std::string>& args);

}  // namespace tolvane::admin
