// Drives the real helper binary (natively, or the .exe through Wine) for the
// process tests: framed bytes in, standard output, standard error and exit
// status out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/spawn.h"

namespace tolvane::testing {

struct Target {
  std::string helper;  // the binary under test
  std::string admin;   // the admin tool of the same build
  std::string wine;    // the Wine loader; empty for the native build
  std::string start_as_browser;  // Windows: tests/wine/start_as_browser.cpp's program
  // What runs the helper of another architecture, and its options
  // (qemu-aarch64-static -L ROOT); empty when the helper is this machine's.
  std::vector<std::string> emulator;
  bool windows() const { return !wine.empty(); }
};
Target& CurrentTarget();

// How a run starts the helper: as the harness starts any program (pipes for
// its three streams, the harness's directory), or the way a browser starts
// a native-messaging host (os::StartWay). On Windows those go through
// start-as-browser, which starts the helper with the product's
// os::StartAsBrowser and stands between it and the harness: through
// cmd.exe and directly as the Chromium family starts it, the helper's
// standard error is not the harness's to read (it has the console's, or
// none), and what the helper says there is found in its log file. On
// Linux every browser starts the host itself, from its directory.
enum class Way { Plain, ThroughCmd, Direct, Firefox };
std::string WayName(Way way);
// Plain, and on Windows each browser's way.
std::vector<Way> Ways();
// Whether the helper's standard error comes to the harness started so.
bool ErrorSeen(Way way);

// A fresh directory for one test, removed when it goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // The same directory as the Windows program sees it (Wine's Z: drive).
  std::string WinPath() const;
  std::string Write(const std::string& name, std::string_view content) const;

 private:
  std::string path_;
};

std::string Frame(std::string_view body);
std::string LengthBytes(uint32_t n);

// Splits standard output into the reply body; empty when it is not exactly
// one framed message. The bodies are recorded for ctest reply-schema (harness.cpp).
bool Unframe(const std::string& out, std::string* body);
// Keeps `report`, what a `tolvane-admin diagnose --json` printed, for ctest
// diagnose-schema, which checks every one against docs/diagnose.schema.json
// and their ids against the admin guide (in the directory TOLVANE_REPORTS
// names, as the replies are kept).
void RecordReport(const std::string& report);

struct HelperRun {
  std::vector<std::string> args{};        // after the program name
  std::string input{};
  std::vector<std::string> set_env{};
  std::vector<std::string> unset_env{};
  std::string program{};                  // default: the target's helper
  bool close_input = true;
  bool close_output_early = false;
  bool close_error_early = false;
  std::string output_path{};
  int timeout_ms = 60000;
  int timeout_signal = 0;  // see RunOptions
  // Once the helper blocks reading standard input: close it if asked, then
  // send `signal` until the helper has ended (see RunOptions).
  bool signal_when_waiting = false;
  bool close_input_when_waiting = false;
  int signal = 2;
  Way way = Way::Plain;
};

// Runs the helper with a private home directory (so that the log lands in
// `home` and not in the user's own), unless set_env names the home itself.
RunResult RunHelper(const HelperRun& run, const TempDir& home);

// A path as the Windows program sees it: an absolute path of this machine
// on Wine's Z: drive; anything else as it is.
std::string WinPathOf(const std::string& path);

// Copies the helper into `dir` (with nothing beside it but, on Linux, its
// companion tolvane-helper-fetch) and returns its path: the configuration
// beside the program is then the test's own.
std::string CopyHelperTo(const TempDir& dir);

// The log file a run with `home` writes to.
std::string LogFileFor(const TempDir& home);

// The admin tool as a fix line names it: "tolvane-admin" on Linux; on
// Windows its full path as the program sees it (Wine's Z: drive).
std::string AdminWord();

std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Lines of `text` (split at LF, the LF removed).
std::vector<std::string> Lines(const std::string& text);

}  // namespace tolvane::testing
