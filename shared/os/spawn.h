// Runs a program with given arguments and standard-input bytes and collects
// what it writes and how it ends. The admin tool uses it to talk to the
// helper, started the way the browser it checks starts it. spawn_posix.cpp
// and spawn_win32.cpp each define what is declared here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::os {

// How a program is started. Plain is our own tools' way. The others are the
// ways browsers start a native-messaging host on Windows, each as that
// browser's code does it (spawn_win32.cpp names the details), so that a
// program that answers when started so answers the browser. On POSIX every
// way is Plain: the browsers there start the host itself, with pipes.
enum class StartWay {
  // Pipes for its three standard streams, no console window.
  Plain,
  // The Chromium family's default: %COMSPEC% /d /s /c "<command line>" with
  // its standard input and output redirected from and to two named pipes
  // of ours; its standard error is that of the console cmd.exe gets.
  ThroughCmd,
  // The Chromium family under its policy NativeHostsExecutablesLaunchDirectly,
  // for an .exe (anything else goes through cmd.exe still): the program
  // itself, with the same named pipes as standard input and output and no
  // standard error.
  Direct,
  // Firefox's: the program itself (a batch file through cmd.exe), with named
  // pipes for all three streams, without a console.
  Firefox,
};

struct RunOptions {
  std::vector<std::string> argv;  // argv[0] is the program path
  // A program opened and judged by OpenProgram. On POSIX it is started
  // from this descriptor, and argv[0] is only its name for the program
  // itself, never looked up again; on Windows the open handle keeps the
  // file from being changed until it has started. -1: argv[0] is looked up
  // as usual.
  intptr_t program = -1;
  bool program_is_script = false;  // IsScript of it
  // Empty: the current directory. The browsers' ways always start in the
  // program's own directory, as the browsers do, whatever this says.
  std::string cwd;
  std::string input;               // written to standard input, which is then closed
  int timeout_ms = 30000;          // then the program (on POSIX its process group) is killed
  StartWay way = StartWay::Plain;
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

// A program started by StartAsBrowser, with our ends of its standard
// streams. Each stream is used by one thread at a time. Destroying it
// closes our ends and ends whatever it started that still runs.
class Started {
 public:
  Started();
  Started(Started&& other) noexcept;
  Started& operator=(Started&& other) noexcept;
  ~Started();

  // Writes all of `data` to its standard input.
  bool Write(std::string_view data, std::string* err);
  // Reads the next bytes it wrote on its standard output, or with `error`
  // on its standard error; *got is 0 at the end of the stream, and at once
  // for a stream that is not ours (has_error()).
  bool Read(bool error, char* buf, size_t n, size_t* got, std::string* err);
  // Whether its standard error comes to us (not so through cmd.exe, whose
  // console has it, nor directly as the Chromium family starts it).
  bool has_error() const;
  // Closing our end of its standard input is the end of its input;
  // closing that of its output makes its next write there fail.
  void CloseInput();
  void CloseOutput();
  // Waits until the process we started has ended, at most `timeout_ms`
  // (negative: for as long as it takes); false when it still runs. *status
  // is its exit status (Windows: the exit code; POSIX: 128 plus the number
  // of a signal that ended it).
  bool Wait(int timeout_ms, int* status);
  // Ends it and everything it started.
  void Kill();
  // The process ID of what we started (through cmd.exe: cmd.exe's).
  int64_t pid() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
  friend bool StartAsBrowser(const RunOptions& options, Started* started, std::string* err);
};

// Starts options.argv (with options.program held meanwhile) the way
// options.way says, without waiting for it to end; input and timeout_ms are
// not used, except that a program started through cmd.exe must open its
// pipes within timeout_ms. Returns false with `err` when it could not be
// started. The one way of starting a program as a browser does, for the
// admin tool and for the tests alike.
bool StartAsBrowser(const RunOptions& options, Started* started, std::string* err);

}  // namespace tolvane::os
