// The tests' spawner: the product's (shared/os/spawn_posix.h) with the ways
// to upset a program that only tests use. The process tests drive the real
// binaries with it (the .exe through Wine), and wine-run starts Wine.
// Always a host program's (POSIX): Windows builds run their tests from Linux.
#pragma once

#include <string>
#include <vector>

#include "shared/os/spawn.h"

namespace tolvane::testing {

struct RunOptions {
  std::vector<std::string> argv;        // argv[0] is the program path
  std::vector<std::string> set_env;     // "NAME=VALUE", added or replacing
  std::vector<std::string> unset_env;   // names removed from the environment
  std::string cwd;                      // empty: the current directory
  std::string input;                    // written to standard input
  bool close_input = true;              // close standard input after `input`
  bool close_output_early = false;      // close our end of stdout at once
  bool close_error_early = false;       // close our end of stderr at once
  std::string output_path;              // non-empty: stdout goes to this file
  int timeout_ms = 30000;               // then the process group is killed
  // > 0: at the timeout send this signal first, and kill only if the
  // program has not ended 30 s later (a program under Wine killed outright
  // can upset the next one the wineserver starts).
  int timeout_signal = 0;
  // Once the program is seen blocked reading its standard input (through
  // /proc), our end of it is closed if `close_input_when_waiting`, and
  // `signal` is sent, again every second until the program has ended.
  bool signal_when_waiting = false;
  bool close_input_when_waiting = false;
  int signal = 2;
};

using RunResult = os::RunResult;

// Returns false with `err` when the program could not be started.
bool Run(const RunOptions& options, RunResult* result, std::string* err);

}  // namespace tolvane::testing
