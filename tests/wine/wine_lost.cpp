#include "tests/wine/wine_lost.h"

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace tolvane::testing {

namespace {

constexpr std::string_view kWineStartFailure = "wine client error:0: ";

bool HasLineStarting(std::string_view text, std::string_view prefix) {
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    if (text.substr(start, nl - start).substr(0, prefix.size()) == prefix) return true;
    start = nl + 1;
  }
  return false;
}

// A GoogleTest binary that ran always ends with its summary
// ("[==========] 3 tests from 1 test suite ran.", then "[  PASSED  ]" or
// "[  FAILED  ]"), brief mode or not; a failure line alone is a result too.
bool HasTestResult(std::string_view out) {
  return HasLineStarting(out, "[==========] ") || HasLineStarting(out, "[  PASSED  ]") ||
         HasLineStarting(out, "[  FAILED  ]");
}

std::string Describe(const WineRunEnd& end) {
  return end.term_signal ? "signal " + std::to_string(end.term_signal) : "status " + std::to_string(end.status);
}

}  // namespace

std::string WineLost(WineReader reader, const WineRunEnd& end) {
  // The wineserver dropped the process before it had a thread: nothing of
  // the program ran, whatever else it left.
  if (end.err.substr(0, kWineStartFailure.size()) == kWineStartFailure) {
    const std::string_view first = end.err.substr(0, end.err.find('\n'));
    return std::string(first);
  }
  if (reader == WineReader::kGoogleTest) {
    if (HasTestResult(end.out)) return "";
    return Describe(end) + ", no test result on standard output (" + std::to_string(end.out.size()) +
           " bytes; standard error " + std::to_string(end.err.size()) + " bytes)";
  }
  // Neither of our programs nor the system tools the tests run ever ends
  // with status 1 without a word; a process the wineserver ended from
  // outside does exactly that.
  if (end.term_signal == 0 && end.status == 1 && end.out_captured && end.err_captured && end.out.empty() && end.err.empty()) {
    return "status 1, nothing on either stream";
  }
  return "";
}

std::string WineRestartNote(std::string_view program, std::string_view why, int next) {
  return "note: Wine lost " + std::string(program) + " (" + std::string(why) + "); starting it again, start " +
         std::to_string(next) + " of " + std::to_string(kWineStarts) + "\n";
}

void RecordWineLost(std::string_view program, const WineRunEnd& end, std::string_view why) {
  const char* path = ::getenv("TOLVANE_WINE_LOST_LOG");
  if (path == nullptr || *path == '\0') return;
  char stamp[32] = "";
  const time_t now = ::time(nullptr);
  struct tm tm;
  if (::gmtime_r(&now, &tm) != nullptr) ::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = std::string(stamp) + "\t" + std::string(program) + "\t" + Describe(end) + "\tout " +
                     std::to_string(end.out.size()) + " bytes\terr " + std::to_string(end.err.size()) +
                     " bytes\t" + std::string(why) + "\n";
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace tolvane::testing
