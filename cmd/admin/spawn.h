// Runs a program with given arguments, environment and standard-input bytes
// and collects what it writes and how it ends. The admin tool uses it to
// talk to the helper; the process tests use it to drive the real binaries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::admin {

struct RunOptions {
  std::vector<std::string> argv;        // argv[0] is the program path
  // A program opened and judged by os::OpenProgram: it is started from this
  // handle, and argv[0] is only its name for the program itself, never
  // looked up again. -1: argv[0] is looked up as usual.
  intptr_t program = -1;
  bool program_is_script = false;  // os::IsScript of it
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
  // Signals, for the tests: once the program is seen blocked reading its
  // standard input, our end of it is closed if `close_input_when_waiting`,
  // and `signal` is sent, again every second until the program has ended.
  // Only the POSIX spawner can see that (through /proc).
  bool signal_when_waiting = false;
  bool close_input_when_waiting = false;
  int signal = 2;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;        // exit status when the process exited
  int term_signal = 0;    // the signal that ended it, if one did
  bool timed_out = false;
};

// Returns false with `err` when the program could not be started.
bool Run(const RunOptions& options, RunResult* result, std::string* err);

}  // namespace tolvane::admin
