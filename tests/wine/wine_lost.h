// The one rule for telling a run of a Windows program that Wine lost from
// one that ran. Everything in the tests that starts a Windows program under
// Wine (the GoogleTest binaries, the process harness, the installer
// scenarios) asks this rule and nothing else.
//
// Wine now and then loses a program it is starting or ending: the
// wineserver drops the new process's connection before its first thread
// exists ("wine client error:0: ..."), or ends the process from outside, so
// that it leaves with status 0 or 1 and without writing what it had
// buffered. Such a run left no result of the program at all, and is started
// again: at most kWineStarts starts in all, each restart said on standard
// error and every lost run recorded (RecordWineLost). A run that left a result (a
// GoogleTest summary or failure line, or anything the program wrote) is
// never started again, whatever its status.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::testing {

// How many times one run may be started in all.
inline constexpr int kWineStarts = 3;

enum class WineReader {
  kGoogleTest,  // a GoogleTest binary: its result is its summary or failure lines
  kProgram,     // any other program: its result is what it wrote, or a status it chose
};

// What a finished run left behind.
struct WineRunEnd {
  int status = -1;         // exit status; -1 when a signal ended it
  int term_signal = 0;     // the signal that ended it, if one did
  std::string_view out{};  // standard output, as captured
  std::string_view err{};  // standard error, as captured
  // False when a stream was not captured (sent to a file, or closed early):
  // its emptiness then says nothing.
  bool out_captured = true;
  bool err_captured = true;
};

// Empty when the run stands as it ended; otherwise what shows that Wine
// lost it, for the restart note ("status 1, nothing on either stream").
std::string WineLost(WineReader reader, const WineRunEnd& end);

// The line said when a lost run is started again: attempt `next` of
// kWineStarts.
std::string WineRestartNote(std::string_view program, std::string_view why, int next);

// Appends one line to the log of lost runs named by TOLVANE_WINE_LOST_LOG
// (nothing when it is unset): the time, the program, the status or signal,
// the bytes on each stream and the reason. Safe when several runners
// append at once (one write of one line, O_APPEND).
void RecordWineLost(std::string_view program, const WineRunEnd& end, std::string_view why);

}  // namespace tolvane::testing
