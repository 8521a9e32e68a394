// `tolvane-admin config generate`: a configuration file made from options,
// written through the config module so that it reads back exactly.
#pragma once

#include <string>
#include <vector>

#include "internal/config/config.h"

namespace tolvane::admin {

struct GenerateOptions {
  config::Config cfg;  // the values given; MachineID absent unless --machine-id or --from gives one
  std::string out;     // the file to write, or "-" for standard output
  bool force = false;  // replace an existing file
  // --keep-machine-id: a file replaced keeps its machine identifier (when
  // it has one of its own: a UUID that is not the example's).
  bool keep_machine_id = false;
  bool json = false;  // --json: the outcome as FormatStepsJson
};

// Reads the options and refuses, with the reason, what would make a file
// that reports nonsense: an empty or missing company or site, a value
// holding a control character or longer than config::kMaxConfigText bytes, a
// machine identifier that is not a UUID or is the example's.
bool ParseGenerateOptions(const std::vector<std::string>& args, GenerateOptions* o, std::string* err);

// Writes the file (never replacing one unless `force`), filling in a fresh
// machine identifier when none was given. A file that already holds the
// values given is left as it is (*unchanged): without --machine-id its own
// identifier counts as given, unless `force` without `keep_machine_id`
// asks for a fresh one. Returns "" or the failure; o.cfg.MachineID is then
// the file's identifier.
std::string Generate(GenerateOptions& o, bool* unchanged = nullptr);


}  // namespace tolvane::admin
