// wine-run: starts a Windows program under Wine for the tests, and starts
// it again when Wine lost it (tests/wine/wine_lost.h has the rule).
//
//   wine-run --gtest   [--wine LOADER] PROGRAM [ARGS...]
//   wine-run --program [--wine LOADER] [--timeout SECONDS] PROGRAM [ARGS...]
//
// --gtest: PROGRAM is a GoogleTest binary (the emulator ctest runs the
//   Windows test binaries through); its standard input is empty.
// --program: any other program; wine-run first reads its own standard
//   input to the end (at most 64 MiB) and gives the same bytes to every
//   start.
//
// After the last start, the program's standard output and standard error
// are written out as it wrote them, and wine-run ends with its status (128
// plus the signal's number when a signal ended it). Each restart is said in
// one "note: Wine lost ..." line on standard error, before the program's own
// text, and appended to the file TOLVANE_WINE_LOST_LOG names.
//
// LOADER is TOLVANE_WINE, else /usr/lib/wine/wine64. With TOLVANE_WINE_TRACE
// set to Wine debug channels (for example "+process,+loaddll"), every start
// runs with them; Wine's trace lines are kept apart from the program's
// standard error, and for each lost start the trace and what the start
// wrote are kept in wine-trace-<program>-<pid>-<start>.log, .out and .err
// beside the log of lost runs.
//
// Exit statuses of its own: 125 for a usage error, 126 when the loader
// could not be started, 124 when --timeout passed.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/spawn.h"
#include "tests/wine/wine_lost.h"

namespace {

using tolvane::testing::WineLost;
using tolvane::testing::WineReader;
using tolvane::testing::WineRunEnd;

constexpr size_t kMaxInput = 64u << 20;

bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A line of Wine's own debug output: "0024:trace:process:..." or, with
// +pid, "0020:0024:err:...".
bool IsWineDebugLine(std::string_view line) {
  auto hex4 = [&](size_t at) {
    if (line.size() < at + 5 || line[at + 4] != ':') return false;
    for (size_t i = at; i < at + 4; ++i) {
      if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
    }
    return true;
  };
  if (!hex4(0)) return false;
  size_t at = 5;
  if (hex4(5)) at = 10;
  for (std::string_view cls : {"trace:", "fixme:", "err:", "warn:"}) {
    if (line.substr(at, cls.size()) == cls) return true;
  }
  return false;
}

// Moves Wine's debug lines out of `err` into `trace`.
void SplitTrace(std::string* err, std::string* trace) {
  std::string kept;
  for (size_t start = 0; start < err->size();) {
    size_t nl = err->find('\n', start);
    size_t end = nl == std::string::npos ? err->size() : nl + 1;
    std::string_view line(err->data() + start, end - start);
    (IsWineDebugLine(line) ? *trace : kept).append(line);
    start = end;
  }
  *err = std::move(kept);
}

std::string TracePath(const std::string& program, int start) {
  const char* log = std::getenv("TOLVANE_WINE_LOST_LOG");
  std::string dir = ".";
  if (log != nullptr && *log != '\0') {
    std::string l(log);
    const size_t slash = l.find_last_of('/');
    if (slash != std::string::npos) dir = l.substr(0, slash);
  }
  return dir + "/wine-trace-" + BaseName(program) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(start) + ".log";
}

int Usage() {
  std::fprintf(stderr,
               "usage: wine-run --gtest|--program [--wine LOADER] [--timeout SECONDS] PROGRAM [ARGS...]\n");
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  WineReader reader = WineReader::kProgram;
  bool reader_given = false;
  std::string loader;
  if (const char* w = std::getenv("TOLVANE_WINE"); w != nullptr && *w != '\0') loader = w;
  if (loader.empty()) loader = "/usr/lib/wine/wine64";
  int timeout_s = 0;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--gtest") == 0) {
      reader = WineReader::kGoogleTest;
      reader_given = true;
    } else if (std::strcmp(argv[i], "--program") == 0) {
      reader = WineReader::kProgram;
      reader_given = true;
    } else if (std::strcmp(argv[i], "--wine") == 0 && i + 1 < argc) {
      loader = argv[++i];
    } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      timeout_s = std::atoi(argv[++i]);
      if (timeout_s <= 0) return Usage();
    } else {
      return Usage();
    }
  }
  if (!reader_given || i >= argc) return Usage();

  tolvane::testing::RunOptions o;
  o.argv = {loader};
  for (int k = i; k < argc; ++k) o.argv.push_back(argv[k]);
  const std::string program = argv[i];
  // Without a limit of its own, the test's limit (ctest's) governs; ctest
  // ends the whole tree below it.
  o.timeout_ms = timeout_s > 0 ? timeout_s * 1000 : INT_MAX / 2;
  o.timeout_signal = SIGTERM;
  if (reader == WineReader::kProgram) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0) {
      o.input.append(buf, static_cast<size_t>(n));
      if (o.input.size() > kMaxInput) {
        std::fprintf(stderr, "wine-run: more than %zu bytes on standard input\n", kMaxInput);
        return 125;
      }
    }
  }
  const char* trace_channels = std::getenv("TOLVANE_WINE_TRACE");
  const bool tracing = trace_channels != nullptr && *trace_channels != '\0';
  if (tracing) o.set_env.push_back(std::string("WINEDEBUG=") + trace_channels);

  tolvane::testing::RunResult r;
  for (int start = 1;; ++start) {
    r = tolvane::testing::RunResult{};
    std::string err;
    if (!tolvane::testing::Run(o, &r, &err)) {
      std::fprintf(stderr, "wine-run: %s\n", err.c_str());
      return 126;
    }
    std::string trace;
    if (tracing) SplitTrace(&r.err, &trace);
    if (r.timed_out) {
      WriteAll(1, r.out);
      WriteAll(2, r.err);
      std::fprintf(stderr, "wine-run: %s still running after %d s; ended\n", program.c_str(), timeout_s);
      return 124;
    }
    const WineRunEnd end{.status = r.term_signal ? -1 : r.status, .term_signal = r.term_signal, .out = r.out,
                         .err = r.err};
    const std::string why = WineLost(reader, end);
    if (tracing && !why.empty()) {
      // What the lost start left, beside Wine's account of it.
      const std::string base = TracePath(program, start);
      for (const auto& [suffix, text] : {std::pair{".log", &trace}, {".out", &r.out}, {".err", &r.err}}) {
        const std::string path = base.substr(0, base.size() - 4) + suffix;
        if (FILE* f = std::fopen(path.c_str(), "w")) {
          std::fwrite(text->data(), 1, text->size(), f);
          std::fclose(f);
        }
      }
    }
    if (why.empty()) break;
    tolvane::testing::RecordWineLost(program, end, why);
    if (start == tolvane::testing::kWineStarts) {
      std::fprintf(stderr, "note: Wine lost %s on every one of %d starts (%s); the last one stands\n",
                   BaseName(program).c_str(), start, why.c_str());
      break;
    }
    WriteAll(2, tolvane::testing::WineRestartNote(BaseName(program), why, start + 1));
  }
  WriteAll(1, r.out);
  WriteAll(2, r.err);
  if (r.term_signal != 0) return 128 + r.term_signal;
  return r.status;
}
