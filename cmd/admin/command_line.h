// What every subcommand's command line shares: asking for help, and
// options that may be given only once.
#pragma once

#include <string>
#include <vector>

namespace tolvane::admin {

// Whether `args` asks for help: --help or -h in a place where an option can
// stand (not as the value of an option in `valued`).
bool WantsHelp(const std::vector<std::string>& args, const std::vector<std::string>& valued);

// Fails with "--helper is given twice (it takes one value)" when an option of
// `single` appears more than once. Options in `valued` take a value, which
// is skipped, so a value that looks like an option is not counted.
bool CheckSingleValued(const std::vector<std::string>& args, const std::vector<std::string>& single,
                       const std::vector<std::string>& valued, std::string* err);

}  // namespace tolvane::admin
