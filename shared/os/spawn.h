// Runs a program with given arguments and standard-input bytes and collects
// what it writes and how it ends. The admin tool uses it to talk to the
// helper. spawn_posix.cpp and spawn_win32.cpp each define Run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::os {

struct RunOptions {
  std::vector<std::string> argv;  // argv[0] is the program path
  // A program opened and judged by OpenProgram. On POSIX it is started
  // from this descriptor, and argv[0] is only its name for the program
  // itself, never looked up again; on Windows the open handle keeps the
  // file from being changed until it has started. -1: argv[0] is looked up
  // as usual.
  intptr_t program = -1;
  bool program_is_script = false;  // IsScript of it
  std::string cwd;                 // empty: the current directory
  std::string input;               // written to standard input, which is then closed
  int timeout_ms = 30000;          // then the program (on POSIX its process group) is killed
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

}  // namespace tolvane::os
