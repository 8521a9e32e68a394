// Faults the helper meets in the field, each through the real binary: a
// reply that cannot be sent, log directories and files that cannot be used,
// many helpers sharing one log file, requests cut short at every byte, and a
// long run of mixed requests. The same cases run against the Linux binary
// and, through Wine, against the .exe, where the fault can be staged there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/process/harness.h"

namespace tolvane::testing {
namespace {

bool Windows() { return CurrentTarget().windows(); }

const std::string kVersionReply =
    R"({"version":"0.1.0","messageId":"42","query":"version","response":{"version":"v1.2.7","protocolVersion":"0.1.0"},"errors":null})";

std::string Request(const std::string& query) { return Frame(R"({"query":")" + query + R"(","messageId":"42"})"); }

// Whether `line` begins like a Logger line of the time column's shape
// ("2024-03-05T14:07:09.042") followed later by a tab and the level.
bool IsEntryStart(const std::string& line, const char* level) {
  if (line.size() < 24 || line[4] != '-' || line[10] != 'T' || line[19] != '.') return false;
  return line.find(std::string("\t\x1b[31m") + level + "\x1b[0m\t") != std::string::npos;
}

size_t CountEntries(const std::string& text, const char* level) {
  size_t n = 0;
  for (const std::string& line : Lines(text)) n += IsEntryStart(line, level);
  return n;
}

// Under Wine every run shares the prefix's per-user log directory; a test
// that stages something there takes it away again, whatever happens.
class StagedPath {
 public:
  explicit StagedPath(std::string path) : path_(std::move(path)) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  }
  ~StagedPath() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The per-user log directory a run with `home` would use.
std::string UserLogDir(const TempDir& home) { return std::filesystem::path(LogFileFor(home)).parent_path().string(); }

// ---------------------------------------------------------------------------
// The reply cannot be sent.

TEST(Faults, ReplyLongerThanTheBufferFailsWhileSending) {
  // Past 4096 bytes the buffer passes the reply on before the flush, so the
  // fault shows while sending, not while flushing.
  const std::string query(6000, 'q');
  const struct Case {
    const char* name;
    bool close_output;
    const char* output_path;
    std::string text;  // after "error sending response: "
  } cases[] = {
      {"reader gone", true, "", Windows() ? "" : "Broken pipe\n"},
      {"device full", false, "/dev/full", "No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (Windows() && *c.output_path) continue;  // no /dev/full there
    TempDir home;
    HelperRun run{.input = Request(query)};
    run.close_output_early = c.close_output;
    run.output_path = c.output_path;
    RunResult r = RunHelper(run, home);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\terror sending response: " + c.text), std::string::npos) << r.err.substr(0, 400);
    EXPECT_EQ(r.err.find("error flushing stdout"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// A standard stream closed before the helper starts. Each closed descriptor
// would otherwise go to the next file the helper opens.

// Runs the helper through the shell with descriptor `fd` closed.
RunResult RunWithClosed(int fd, const std::string& input, const TempDir& home) {
  const std::string script = "exec \"$0\" " + std::to_string(fd) + (fd == 0 ? "<&-" : ">&-");
  return RunHelper({.args = {"-c", script, CurrentTarget().helper}, .input = input, .program = "/bin/sh"}, home);
}

TEST(Faults, ClosedStandardStreamsStayClosed) {
  if (Windows()) GTEST_SKIP() << "a Windows file never takes the place of a missing standard handle";
  {
    SCOPED_TRACE("standard output closed: the reply must not land in the log file");
    TempDir home;
    RunResult r = RunWithClosed(1, Request("version"), home);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\terror flushing stdout: Bad file descriptor\n"), std::string::npos) << r.err;
    const std::string log = ReadFile(LogFileFor(home));
    EXPECT_NE(log.find("\terror flushing stdout: Bad file descriptor\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(kVersionReply), std::string::npos) << log;
  }
  {
    SCOPED_TRACE("standard input closed: the configuration must not be read as the request");
    TempDir home;
    // With no log file, the configuration is the first file kept open.
    StagedPath in_the_way(LogFileFor(home));
    std::filesystem::create_directories(in_the_way.path());
    RunResult r = RunWithClosed(0, "", home);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("\terror reading message: Bad file descriptor\n"), std::string::npos) << r.err;
  }
  {
    SCOPED_TRACE("standard error closed: the log file must hold each line once");
    TempDir home;
    RunResult r = RunWithClosed(2, Request("nope"), home);
    EXPECT_EQ(r.status, 0);
    std::string body;
    ASSERT_TRUE(Unframe(r.out, &body)) << r.out;
    EXPECT_NE(body.find("\"errors\":[\"unknown query: 'nope'\"]"), std::string::npos) << body;
    EXPECT_EQ(CountEntries(ReadFile(LogFileFor(home)), "ERROR"), 1u) << ReadFile(LogFileFor(home));
  }
}

// ---------------------------------------------------------------------------
// Requests far beyond any sensible size.

TEST(Faults, HugeRequestValuesAreCutOrSkipped) {
  constexpr size_t kHuge = 64u << 20;
  constexpr size_t kKept = 32 * 1024;
  auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string lt_escaped = repeat("\\u003c", kKept);  // the reply's form of kKept bytes of '<'
  // After "a", "é" (two bytes) ends one byte short of kKept: the cut backs up
  // rather than split the next one.
  const std::string accents_kept = repeat("\xC3\xA9", kKept / 2 - 1);
  // Each body is the prefix, 64 MiB of the fill, then the suffix; built one
  // at a time, as each is a large allocation.
  const struct Case {
    const char* name;
    std::string prefix;
    std::string_view fill;
    std::string suffix;
    std::string reply;
  } cases[] = {
      {"64 MiB query", R"({"query":")", "<", R"(","messageId":"42"})",
       R"({"version":"0.1.0","messageId":"42","query":")" + lt_escaped +
           R"(","response":null,"errors":["query cut to its first 32768 bytes","unknown query: ')" + lt_escaped +
           R"('"]})"},
      {"64 MiB message identifier", R"({"query":"version","messageId":"a)", "\xC3\xA9", R"("})",
       R"({"version":"0.1.0","messageId":"a)" + accents_kept +
           R"(","query":"version","response":{"version":"v1.2.7","protocolVersion":"0.1.0"},"errors":["messageId cut to its first 32768 bytes"]})"},
      {"64 MiB ignored member", R"({"query":"version","pad":")", "<", R"(","messageId":"42"})", kVersionReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    StagedPath log(LogFileFor(home));
    RunResult r =
        RunHelper({.input = Frame(c.prefix + repeat(c.fill, kHuge / c.fill.size()) + c.suffix), .timeout_ms = 180000},
                  home);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 400);
    std::string body;
    ASSERT_TRUE(Unframe(r.out, &body)) << r.out.substr(0, 200);
    EXPECT_LE(body.size(), 1u << 20);
    EXPECT_TRUE(body == c.reply) << body.substr(0, 200) << "\n...\n" << body.substr(body.size() - std::min<size_t>(body.size(), 300));
    // The log quotes an excerpt of what came in, never the whole of it.
    EXPECT_LT(r.err.size(), 8u * 1024) << r.err.substr(0, 400);
    EXPECT_EQ(ReadFile(log.path()), r.err);
  }
}

// ---------------------------------------------------------------------------
// The log directory and the log file.

TEST(Faults, BlockedPerUserLogDirectoryFallsBack) {
  if (Windows()) GTEST_SKIP() << "Wine sets USERPROFILE itself; the Windows fallback is staged below";
  const std::string fallback_log =
      "/tmp/tolvane-helper-" + std::to_string(::geteuid()) + "/tolvane-helper.log/tolvane-helper.log";
  const struct Case {
    const char* name;
    const char* file_at;  // a plain file staged at this path below the home
    const char* home;     // instead of a fresh home
  } cases[] = {
      {"a file in place of the log directory", ".local/state/TolvaneZuzedo", nullptr},
      {"a file in place of one of its parents", ".local", nullptr},
      // Even root cannot make a directory there.
      {"a home where no directory can be made", nullptr, "/proc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    if (c.file_at) {
      std::filesystem::create_directories(std::filesystem::path(home.path() + "/" + c.file_at).parent_path());
      home.Write(c.file_at, "not a directory");
    }
    std::filesystem::remove(fallback_log);
    HelperRun run{.input = Request("nope")};
    if (c.home) run.set_env = {std::string("HOME=") + c.home};
    RunResult r = RunHelper(run, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\tunknown query: 'nope'\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(fallback_log), r.err) << "the fallback holds what standard error got";
  }
}

TEST(Faults, HomeOfAnotherAccountIsUsedOnlyWhereItIsOurs) {
  // Root started with an ordinary user's HOME ("sudo -E"): nothing of that
  // home is used, and nothing is made in it.
  if (Windows()) GTEST_SKIP() << "Linux accounts";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to stage another account's home";
  const uid_t other = 65534;  // nobody
  const std::string fallback_log = "/tmp/tolvane-helper-0/tolvane-helper.log/tolvane-helper.log";
  const struct Case {
    const char* name;
    bool link;            // .local/state/TolvaneZuzedo is a link to a directory of ours
    bool others_local;    // .local and .local/state exist and are the other account's
    bool falls_back;
  } cases[] = {
      {"a link placed where the log directory belongs", true, false, true},
      {"the other account's directories on the way", false, true, true},
      // Not even a directory of root's own is made there.
      {"nothing there yet", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    TempDir target;  // where a link points: root's own, so only the link is wrong
    ASSERT_EQ(::chown(home.path().c_str(), other, other), 0);
    if (c.link || c.others_local) std::filesystem::create_directories(home.path() + "/.local/state");
    if (c.others_local) {
      for (const char* d : {"/.local", "/.local/state"}) ASSERT_EQ(::chown((home.path() + d).c_str(), other, other), 0);
    }
    if (c.link) std::filesystem::create_directory_symlink(target.path(), home.path() + "/.local/state/TolvaneZuzedo");
    std::error_code ec;
    std::filesystem::remove(fallback_log, ec);
    RunResult r = RunHelper({.input = Request("nope")}, home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(target.path())) << "nothing where the link points";
    const std::string in_home = LogFileFor(home);
    if (c.falls_back) {
      EXPECT_EQ(ReadFile(fallback_log), r.err);
      if (!c.link) {
        EXPECT_FALSE(Exists(in_home));
      }
    } else {
      EXPECT_EQ(ReadFile(in_home), r.err);
    }
    if (!c.link && !c.others_local) {
      EXPECT_FALSE(Exists(home.path() + "/.local")) << "root made nothing there";
    }
  }
}

TEST(Faults, BlockedPerUserLogDirectoryFallsBackOnWindows) {
  if (!Windows()) GTEST_SKIP() << "the Linux fallback is tested above";
  const char* prefix = ::getenv("WINEPREFIX");
  ASSERT_NE(prefix, nullptr);
  TempDir home;
  StagedPath blocked(UserLogDir(home));
  ASSERT_TRUE(std::filesystem::path(blocked.path()).has_filename());
  TempDir scratch;
  std::filesystem::copy_file(scratch.Write("x", "not a directory"), blocked.path());
  const std::string fallback_log =
      std::string(prefix) + "/drive_c/windows/temp/tolvane-helper/tolvane-helper.log/tolvane-helper.log";
  std::error_code ec;
  std::filesystem::remove(fallback_log, ec);
  RunResult r = RunHelper({.input = Request("nope")}, home);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("\tunknown query: 'nope'\n"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(fallback_log), r.err);
}

TEST(Faults, UnopenableLogFileLeavesStandardErrorAlone) {
  TempDir home;
  // A directory where the log file belongs: the directory is usable, the
  // file cannot be opened.
  StagedPath in_the_way(LogFileFor(home));
  std::filesystem::create_directories(in_the_way.path());
  RunResult r = RunHelper({.input = Request("nope")}, home);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string body;
  ASSERT_TRUE(Unframe(r.out, &body)) << r.out;
  EXPECT_NE(body.find("\"errors\":[\"unknown query: 'nope'\"]"), std::string::npos) << body;
  EXPECT_NE(r.err.find("\tunknown query: 'nope'\n"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(in_the_way.path()));
}

// The start of each entry not found in the log file, for the failure message.
std::string Unmatched(const std::vector<std::string>& entries) {
  std::string s;
  for (const std::string& e : entries) {
    s += "\nnot in the file: " + e.substr(0, 120) + " ... (" + std::to_string(e.size()) + " bytes)";
  }
  return s;
}

TEST(Faults, EightHelpersAppendToOneLogFile) {
  // Lines from eight processes started together, each as long as a line
  // gets (the log's excerpt of a long query, with its stack trace): each
  // must land whole, none may be lost. The query stays within what a
  // request keeps, so that each run logs one line.
  //
  // Under Wine this cannot hold: Wine does not make a write through a
  // FILE_APPEND_DATA handle one atomic append, as Windows does, and now and
  // then one entry overwrites another of the same length (seen about one run
  // in five when the wineserver had just started).
  if (CurrentTarget().windows()) GTEST_SKIP() << "Wine's appends from several processes are not atomic";
  constexpr int kHelpers = 8;
  constexpr int kRunsEach = 4;
  TempDir home;
  StagedPath log(LogFileFor(home));
  std::vector<RunResult> results(kHelpers * kRunsEach);
  std::latch start(kHelpers);
  std::vector<std::thread> threads;
  for (int h = 0; h < kHelpers; ++h) {
    threads.emplace_back([&, h] {
      start.arrive_and_wait();
      for (int k = 0; k < kRunsEach; ++k) {
        const std::string query = "helper-" + std::to_string(h) + "-run-" + std::to_string(k) + "-" +
                                  std::string(30 * 1024, static_cast<char>('a' + h));
        results[h * kRunsEach + k] = RunHelper({.input = Request(query)}, home);
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::vector<std::string> entries;
  for (const RunResult& r : results) {
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    ASSERT_EQ(CountEntries(r.err, "ERROR"), 1u) << r.err.substr(0, 300);
    entries.push_back(r.err);
  }
  // The file must be exactly these entries, one after another in some order.
  std::string rest = ReadFile(log.path());
  while (!rest.empty()) {
    bool found = false;
    for (size_t i = 0; i < entries.size() && !found; ++i) {
      if (rest.compare(0, entries[i].size(), entries[i]) == 0) {
        rest.erase(0, entries[i].size());
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        found = true;
      }
    }
    ASSERT_TRUE(found) << "a torn or foreign line at: " << rest.substr(0, 200) << Unmatched(entries);
  }
  EXPECT_TRUE(entries.empty()) << entries.size() << " entries missing from the log file" << Unmatched(entries);
}

// ---------------------------------------------------------------------------
// Requests cut short.

TEST(Faults, RequestCutAtEveryByte) {
  const std::string frame = Request("version");
  for (size_t cut = 0; cut <= frame.size(); ++cut) {
    SCOPED_TRACE("the first " + std::to_string(cut) + " bytes");
    TempDir home;
    HelperRun run{.input = frame.substr(0, cut)};
    // Nothing at all is no request: the helper waits for a signal. It is
    // sent once the helper is seen reading, so that it meets the handler
    // and not a process still starting.
    if (cut == 0) {
      run.close_input = false;
      run.signal_when_waiting = true;
      run.close_input_when_waiting = true;
    }
    RunResult r = RunHelper(run, home);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.term_signal, 0);
    if (cut == 0) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    } else if (cut == frame.size()) {
      EXPECT_EQ(r.status, 0);
      std::string body;
      ASSERT_TRUE(Unframe(r.out, &body));
      EXPECT_EQ(body, kVersionReply);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(CountEntries(r.err, "FATAL"), 1u) << r.err;
      const char* why = cut == 4 ? "EOF" : "unexpected EOF";
      EXPECT_NE(r.err.find(std::string("\terror reading message: ") + why + "\n"), std::string::npos) << r.err;
    }
  }
}

// ---------------------------------------------------------------------------
// A long run.

TEST(Soak, FiveThousandMixedRuns) {
  if (Windows()) GTEST_SKIP() << "the soak runs against the Linux binary only";
  // A copy of our own, so that any process left behind is recognisably ours,
  // with the identity pinned, so that no system lookup can add errors.
  TempDir dir;
  const std::string helper = CopyHelperTo(dir);
  dir.Write("tolvane-helper.conf",
            R"({"machineId":"m","registration":{"companyId":"c","siteId":"s"},)"
            R"("overrides":{"assetInfo":{"hostId":"h","userId":"u","assetId":"a"}}})");
  const struct Case {
    const char* name;
    std::string input;
    int status;
    size_t errors, fatals;  // entries in the log file
  } cases[] = {
      {"version", Request("version"), 0, 0, 0},
      {"unknown query", Request("Version"), 0, 1, 0},
      {"assetInfo", Request("assetInfo"), 0, 0, 0},
      {"syntax error", Frame("{\"query\" \"version\"}"), 1, 0, 1},
      {"registrationInfo", Request("registrationInfo"), 0, 0, 0},
      {"cut in the length", std::string("\x07\x00", 2), 1, 0, 1},
      {"length zero", LengthBytes(0), 0, 1, 0},
      {"wrong type", Frame(R"({"query":"version","messageId":7})"), 1, 0, 1},
      {"body shorter than announced", LengthBytes(64) + R"({"query":)", 1, 0, 1},
  };
  constexpr int kRuns = 5000;
  TempDir home;
  size_t want_errors = 0, want_fatals = 0;
  int failures = 0;
  for (int i = 0; i < kRuns; ++i) {
    const Case& c = cases[i % std::size(cases)];
    RunResult r = RunHelper({.input = c.input, .program = helper, .timeout_ms = 10000}, home);
    want_errors += c.errors;
    want_fatals += c.fatals;
    if (r.timed_out || r.term_signal != 0 || r.status != c.status) {
      ADD_FAILURE() << "run " << i << " (" << c.name << "): status " << r.status << ", signal " << r.term_signal
                    << (r.timed_out ? ", timed out" : "") << "\n" << r.err.substr(0, 300);
      if (++failures == 5) break;
    }
  }
  // Past its size limit the log file moves to one older generation: the
  // entries are in the two together (far less than two limits' worth).
  const std::string older = ReadFile(LogFileFor(home) + ".1");
  const std::string log = ReadFile(LogFileFor(home));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(CountEntries(older + log, "ERROR"), want_errors);
  EXPECT_EQ(CountEntries(older + log, "FATAL"), want_fatals);
  EXPECT_TRUE(older.empty() || older.back() == '\n');
  EXPECT_EQ(log.back(), '\n');

  // Nothing of ours may still be running.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    EXPECT_TRUE(ec || exe.string() != helper) << "stray helper process " << entry.path().filename();
  }
}

}  // namespace
}  // namespace tolvane::testing
