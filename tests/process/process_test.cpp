// The real binary, driven through pipes. The same cases run against the
// Linux binary and, through Wine, against the Windows .exe; where the two
// platforms differ, the expectation says so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/process/harness.h"

namespace tolvane::testing {
namespace {

const std::string kVersionReply =
    R"({"version":"0.1.0","messageId":"42","query":"version","response":{"version":"v1.2.7","protocolVersion":"0.1.0"},"errors":null})";

bool Windows() { return CurrentTarget().windows(); }

// The ways the helper gets console events (Linux: signals) in: all but
// Firefox's, which starts it without a console and never signals it.
std::vector<Way> ConsoleWays() {
  std::vector<Way> ways = Ways();
  std::erase(ways, Way::Firefox);
  return ways;
}

std::string ProgramName() { return Windows() ? "tolvane-helper.exe" : "tolvane-helper"; }

// ---------------------------------------------------------------------------
// One request, one reply.

TEST(Exchange, AnswersEachRequestWithItsExactReply) {
  const struct Case {
    const char* name;
    std::string input;
    std::string reply;
  } cases[] = {
      {"version", Frame(R"({"query":"version","messageId":"42"})"), kVersionReply},
      {"unknown query keeps its text",
       Frame(R"({"query":"Version","messageId":"7"})"),
       R"({"version":"0.1.0","messageId":"7","query":"Version","response":null,"errors":["unknown query: 'Version'"]})"},
      {"length zero", LengthBytes(0) + "ignored",
       R"({"version":"0.1.0","messageId":"","query":"","response":null,"errors":["unknown query: ''"]})"},
      {"keys matched without case", Frame(R"({"QUERY":"version","MessageId":"a"})"),
       R"({"version":"0.1.0","messageId":"a","query":"version","response":{"version":"v1.2.7","protocolVersion":"0.1.0"},"errors":null})"},
      {"null query", Frame(R"({"query":null})"),
       R"({"version":"0.1.0","messageId":"","query":"","response":null,"errors":["unknown query: ''"]})"},
      {"empty object", Frame("{}"),
       R"({"version":"0.1.0","messageId":"","query":"","response":null,"errors":["unknown query: ''"]})"},
      {"null body", Frame("null"),
       R"({"version":"0.1.0","messageId":"","query":"","response":null,"errors":["unknown query: ''"]})"},
      {"announced length longer than the input", LengthBytes(100) + R"({"query":"version"})",
       R"({"version":"0.1.0","messageId":"","query":"version","response":{"version":"v1.2.7","protocolVersion":"0.1.0"},"errors":null})"},
      {"bytes after the value ignored", Frame(R"({"query":"version","messageId":"42"} not json at all)"),
       kVersionReply},
      {"html characters escaped", Frame(R"({"query":"<b>&","messageId":"\\"})"),
       R"({"version":"0.1.0","messageId":"\\","query":"\u003cb\u003e\u0026","response":null,"errors":["unknown query: '\u003cb\u003e\u0026'"]})"},
      {"second message never read",
       Frame(R"({"query":"version","messageId":"42"})") + Frame(R"({"query":"Version","messageId":"7"})"),
       kVersionReply},
  };
  // Started as each browser starts it, too: the same bytes come back.
  for (const Way way : Ways()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(WayName(way) + ": " + c.name);
      TempDir home;
      RunResult r = RunHelper({.input = c.input, .way = way}, home);
      EXPECT_EQ(r.status, 0) << r.err;
      std::string body;
      ASSERT_TRUE(Unframe(r.out, &body)) << "stdout: " << r.out;
      EXPECT_EQ(body, c.reply);
    }
  }
}

TEST(Exchange, VersionReplyIsTheDocumentedBytes) {
  TempDir home;
  RunResult r = RunHelper({.input = Frame(R"({"query":"version","messageId":"42"})")}, home);
  ASSERT_EQ(r.out.size(), 130u);
  EXPECT_EQ(r.out.substr(0, 4), std::string("\x7e\x00\x00\x00", 4));
  EXPECT_EQ(r.err, "") << "a reply without errors logs nothing";
}

// "ipInfo": the adapters' addresses whatever the network does, and the
// internet-facing address or the request's failure as its one error. On
// Linux the helper's companion beside it stands in for the IP-echo service
// answering and for the network failing; the Windows helper asks the
// service itself, so there either outcome is an answer. Not an Exchange
// case: scripts/valgrind.sh runs those through a wrapper with no companion
// beside it.
TEST(IpInfo, ListsTheAdaptersAndReportsTheRequest) {
  const std::string head = R"({"version":"0.1.0","messageId":"ip","query":"ipInfo","response":{"machineIps":[)";
  const std::string failed = R"(,"internetIp":""},"errors":["Get \"https://api.ipify.org/v1/ip.json\": )";
  const struct Case {
    const char* name;
    std::string companion;  // empty: the build's own
    std::string tail;       // the reply after machineIps's list
  } cases[] = {
      {"the service answers", "printf 'ok 200\\n{\"ip\":\"203.0.113.7\"}'", R"(],"internetIp":"203.0.113.7"},"errors":null})"},
      {"the network fails", "printf 'error\\nno route to host'", "]" + failed + R"(no route to host"]})"},
  };
  for (const Case& c : cases) {
    if (Windows()) break;
    SCOPED_TRACE(c.name);
    TempDir dir, home;
    const std::string helper = CopyHelperTo(dir);
    dir.Write("tolvane-helper.conf", "{}");
    const std::string companion = dir.Write("tolvane-helper-fetch", "#!/bin/sh\n" + c.companion + "\n");
    ASSERT_EQ(::chmod(companion.c_str(), 0755), 0);
    RunResult r = RunHelper({.input = Frame(R"({"query":"ipInfo","messageId":"ip"})"), .program = helper}, home);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string body;
    ASSERT_TRUE(Unframe(r.out, &body)) << r.out;
    EXPECT_EQ(body.rfind(head, 0), 0u) << body;
    EXPECT_NE(body.find(R"("127.0.0.1/8")"), std::string::npos) << body;
    EXPECT_TRUE(body.ends_with(c.tail)) << body;
  }
  if (!Windows()) return;
  TempDir home;
  RunResult r = RunHelper({.input = Frame(R"({"query":"ipInfo","messageId":"ip"})")}, home);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string body;
  ASSERT_TRUE(Unframe(r.out, &body)) << r.out;
  EXPECT_EQ(body.rfind(head, 0), 0u) << body;
  EXPECT_NE(body.find(R"("127.0.0.1/8")"), std::string::npos) << body;
  const bool answered = body.find(R"(,"internetIp":""})") == std::string::npos;
  EXPECT_TRUE(answered ? body.ends_with(R"("},"errors":null})") : body.find(failed) != std::string::npos) << body;
}

TEST(Exchange, BadRequestsEndWithStatusOneAndNoReply) {
  const struct Case {
    const char* name;
    std::string input;
    std::string logged;  // the FATAL message, up to the line's end
  } cases[] = {
      {"input ends inside the length", std::string("\x05\x00", 2), "error reading message: unexpected EOF\n"},
      {"input ends inside the value", LengthBytes(5) + R"({"query":"version"})",
       "error reading message: unexpected EOF\n"},
      {"white space only", Frame("  \n\t "), "error reading message: EOF\n"},
      {"message id must be a string", Frame(R"({"query":"version","messageId":42})"), "error reading message: json: "},
      {"array at the top", Frame("[]"), "error reading message: json: "},
      {"syntax error", Frame("{\"query\" \"version\"}"), "error reading message: invalid character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    RunResult r = RunHelper({.input = c.input}, home);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("FATAL"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err;
  }
}

TEST(Exchange, ClosedOutputIsAFlushError) {
  for (const Way way : Ways()) {
    SCOPED_TRACE(WayName(way));
    TempDir home;
    // Where its standard error is not ours, the helper's log file has the
    // line (under Wine one file for every run: emptied first).
    const std::string log = LogFileFor(home);
    std::filesystem::remove(log);
    HelperRun run{.input = Frame(R"({"query":"version","messageId":"42"})"), .way = way};
    run.close_output_early = true;
    RunResult r = RunHelper(run, home);
    EXPECT_EQ(r.status, 1);
    const std::string said = ErrorSeen(way) ? r.err : ReadFile(log);
    EXPECT_NE(said.find("error flushing stdout: "), std::string::npos) << said;
  }
}

TEST(Exchange, FullDeviceIsAFlushError) {
  if (Windows()) GTEST_SKIP() << "/dev/full has no Windows counterpart";
  TempDir home;
  HelperRun run{.input = Frame(R"({"query":"version","messageId":"42"})")};
  run.output_path = "/dev/full";
  RunResult r = RunHelper(run, home);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error flushing stdout: No space left on device\n"), std::string::npos) << r.err;
}

TEST(Exchange, ClosedStandardErrorStillAnswers) {
  TempDir home;
  HelperRun run{.input = Frame(R"({"query":"Version","messageId":"7"})")};
  run.close_error_early = true;
  RunResult r = RunHelper(run, home);
  EXPECT_EQ(r.status, 0);
  std::string body;
  ASSERT_TRUE(Unframe(r.out, &body));
  EXPECT_NE(body.find("unknown query: 'Version'"), std::string::npos);
  EXPECT_NE(ReadFile(LogFileFor(home)).find("unknown query: 'Version'"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Lifecycle: end of input, signals.

// Started as the Chromium family starts it, the interrupt is a
// CTRL_C_EVENT to the console the helper has (through cmd.exe, cmd.exe's).
TEST(Lifecycle, EndOfInputLeavesTheProcessWaiting) {
  for (const Way way : ConsoleWays()) {
    SCOPED_TRACE(WayName(way));
    TempDir home;
    HelperRun run{.way = way};
    run.timeout_ms = 1500;
    // Still there at the timeout; then ended by an interrupt, not killed.
    run.timeout_signal = 2;
    RunResult r = RunHelper(run, home);
    EXPECT_TRUE(r.timed_out) << "status " << r.status;
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Lifecycle, InterruptEndsAnIdleProcessWithStatusZero) {
  // Idle: the input has ended without a request.
  for (const Way way : ConsoleWays()) {
    SCOPED_TRACE(WayName(way));
    TempDir home;
    HelperRun run{.way = way};
    run.close_input = false;
    run.signal_when_waiting = true;
    run.close_input_when_waiting = true;
    RunResult r = RunHelper(run, home);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Lifecycle, InterruptWhileWaitingForInput) {
  for (const Way way : ConsoleWays()) {
    SCOPED_TRACE(WayName(way));
    TempDir home;
    HelperRun run{.way = way};
    run.close_input = false;
    run.signal_when_waiting = true;
    RunResult r = RunHelper(run, home);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Lifecycle, TerminationSignalEndsWithStatusZero) {
  // Wine turns an interrupt into a console control event, but not a
  // termination signal: there the process simply dies.
  if (Windows()) GTEST_SKIP() << "Wine delivers no console event for SIGTERM";
  TempDir home;
  HelperRun run;
  run.close_input = false;
  run.signal_when_waiting = true;
  run.signal = 15;
  RunResult r = RunHelper(run, home);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------
// The log file.

TEST(LogFile, ErrorsGoToStandardErrorAndTheLogFileAlike) {
  TempDir home;
  const std::string request = Frame(R"({"query":"Version","messageId":"7"})");
  const std::string log_path = LogFileFor(home);
  std::filesystem::remove(log_path);  // under Wine the prefix's log is shared by all runs
  RunResult first = RunHelper({.input = request}, home);
  EXPECT_EQ(ReadFile(log_path), first.err);
  EXPECT_NE(first.err.find("\x1b[31mERROR\x1b[0m\t"), std::string::npos);
  EXPECT_NE(first.err.find("\tunknown query: 'Version'\n"), std::string::npos);

  RunResult second = RunHelper({.input = request}, home);
  EXPECT_EQ(ReadFile(log_path), first.err + second.err) << "lines of earlier runs are kept";
}

TEST(LogFile, FallsBackToThePrivateTemporaryDirectory) {
  if (Windows()) GTEST_SKIP() << "Wine always sets USERPROFILE from its prefix";
  const std::string fallback = "/tmp/tolvane-helper-" + std::to_string(::geteuid()) + "/tolvane-helper.log";
  const std::string log = fallback + "/tolvane-helper.log";
  TempDir home;
  const std::string not_a_dir = home.Write("file", "x");
  const struct Case {
    const char* name;
    std::vector<std::string> set_env, unset_env;
  } cases[] = {
      {"no home", {}, {"HOME"}},
      {"empty home", {"HOME="}, {}},
      {"a file where the per-user directory belongs", {"HOME=" + not_a_dir}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log);
    RunResult r = RunHelper(
        {.input = Frame(R"({"query":"nope"})"), .set_env = c.set_env, .unset_env = c.unset_env}, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(log), r.err);
    struct stat st;
    ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  struct stat parent;
  ASSERT_EQ(::stat(("/tmp/tolvane-helper-" + std::to_string(::geteuid())).c_str(), &parent), 0);
  EXPECT_EQ(parent.st_mode & 0777, 0700u) << "the fallback is private to its user";
}

TEST(LogFile, NoUsableDirectoryLogsToStandardErrorOnly) {
  if (Windows()) GTEST_SKIP() << "Wine always sets USERPROFILE from its prefix";
  const std::string fallback_parent = "/tmp/tolvane-helper-" + std::to_string(::geteuid());
  TempDir home;
  // A planted link where the private fallback belongs must not be followed.
  std::error_code ec;
  std::filesystem::rename(fallback_parent, fallback_parent + ".kept", ec);
  ASSERT_EQ(::symlink(home.path().c_str(), fallback_parent.c_str()), 0);
  const std::string not_a_dir = home.Write("file", "x");
  RunResult r = RunHelper({.input = Frame(R"({"query":"nope"})"), .set_env = {"HOME=" + not_a_dir}}, home);
  ::unlink(fallback_parent.c_str());
  if (!ec) std::filesystem::rename(fallback_parent + ".kept", fallback_parent, ec);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("unknown query: 'nope'"), std::string::npos);
  EXPECT_FALSE(Exists(home.path() + "/tolvane-helper.log")) << "nothing written through the link";
}

// ---------------------------------------------------------------------------
// The command line.

TEST(CommandLine, RejectionsGoToBothStreams) {
  const struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--parent-window"}, "expected argument for flag '--parent-window'"},
      {{"--parent-window=abc"}, ""},
      {{"a", "b", "c"}, "unexpected c"},
      {{"--version"}, "unknown long flag '--version'"},
      {{"-h"}, "unknown short flag '-h'"},
      {{"--system-check", "--system-check"}, "flag 'system-check' cannot be repeated"},
      {{"--system-check", "--no-system-check"}, "flag 'system-check' cannot be repeated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir home;
    RunResult r = RunHelper({.args = c.args, .input = Frame(R"({"query":"version"})")}, home);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> err_lines = Lines(r.err);
    ASSERT_EQ(err_lines.size(), 1u) << r.err;
    EXPECT_EQ(err_lines[0].rfind(ProgramName() + ": error: ", 0), 0u) << r.err;
    EXPECT_EQ(err_lines[0].substr(err_lines[0].size() - 12), ", try --help") << r.err;
    EXPECT_NE(r.out.find("\x1b[31mERROR\x1b[0m\t"), std::string::npos) << r.out;
    if (!c.text.empty()) {
      EXPECT_EQ(err_lines[0], ProgramName() + ": error: " + c.text + ", try --help");
      EXPECT_NE(r.out.find("\terror " + c.text + "\n"), std::string::npos) << r.out;
    }
  }
}

TEST(CommandLine, AcceptedLinesRunTheNormalMode) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--parent-window=1234"},
      {"--parent-window=12.9"},
      {"--no-system-check"},
      {"--", "--system-check"},
      {"-"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempDir home;
    RunResult r = RunHelper({.args = args, .input = Frame(R"({"query":"version","messageId":"42"})")}, home);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string body;
    ASSERT_TRUE(Unframe(r.out, &body)) << r.out;
    EXPECT_EQ(body, kVersionReply);
  }
}

TEST(CommandLine, HelpPrintsUsageAfterTheLogFileIsOpened) {
  TempDir home;
  RunResult r = RunHelper({.args = {"--help"}}, home);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("usage: tolvane-helper [<flags>] [<extension>] [<manifest_path>]", 0), 0u) << r.err;
  EXPECT_TRUE(Exists(LogFileFor(home))) << "the log file is opened before the command line is read";
}

TEST(CommandLine, SystemCheckWithAValueStillRunsTheCheck) {
  TempDir home;
  RunResult r = RunHelper({.args = {"--system-check=false"}}, home);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\tTolvaneZuzedo helper version: v1.2.7\n"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// The admin tool's query command against this build's helper.

// Standard output is the reply alone: `tolvane-admin query version | python3
// -m json.tool` must work.
TEST(Admin, QueryShowsTheReply) {
  TempDir home;
  RunResult r =
      RunHelper({.args = {"query", "version", "--message-id", "m1"}, .program = CurrentTarget().admin}, home);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("{\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n") << r.out;
  EXPECT_EQ(r.out.find("}\n"), r.out.size() - 2) << r.out;
  EXPECT_NE(r.out.find("\"messageId\": \"m1\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"version\": \"v1.2.7\""), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("exit status: 0\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tolvane::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tolvane::testing::Target& t = tolvane::testing::CurrentTarget();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--helper") == 0) t.helper = argv[++i];
    else if (std::strcmp(argv[i], "--admin") == 0) t.admin = argv[++i];
    else if (std::strcmp(argv[i], "--wine") == 0) t.wine = argv[++i];
    else if (std::strcmp(argv[i], "--start-as-browser") == 0) t.start_as_browser = argv[++i];
    else if (std::strcmp(argv[i], "--emulator") == 0) t.emulator.push_back(argv[++i]);
  }
  if (t.helper.empty()) {
    std::fprintf(stderr,
                 "usage: process_tests --helper PATH [--admin PATH] [--wine LOADER --start-as-browser PATH]"
                 " [--emulator WORD]...\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
