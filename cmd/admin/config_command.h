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

// Reads the options and refuses, with the reason, what would make a file
// that reports nonsense: an empty or missing company or site, a value
// holding a control character or longer than config::kMaxConfigText bytes, a
// machine identifier that is not a UUID or is the example's.
bool ParseGenerateOptions(const std::vector<std::string>& args, GenerateOptions* o, std::string* err);

// Writes the file (never replacing one unless `force`), filling in a fresh
// machine identifier when none was given. Returns "" or the failure.
std::string Generate(GenerateOptions& o);


}  // namespace tolvane::admin
