// The rule for runs Wine lost, case by case, and wine-run applying it to a
// stand-in loader whose every start does what the test says.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/spawn.h"
#include "tests/wine/wine_lost.h"

namespace tolvane::testing {
namespace {

constexpr char kSummary[] = "[==========] 2 tests from 1 test suite ran. (3 ms total)\n[  PASSED  ] 2 tests.\n";

TEST(WineLost, TellsALostRunFromOneThatRan) {
  const struct Case {
    const char* name;
    WineReader reader;
    WineRunEnd end;
    bool lost;
  } cases[] = {
      {"test summary, status 0", WineReader::kGoogleTest, {.status = 0, .out = kSummary}, false},
      {"test summary, status 1", WineReader::kGoogleTest, {.status = 1, .out = kSummary}, false},
      {"failure line only", WineReader::kGoogleTest,
       {.status = 1, .out = "Running main()\n[  FAILED  ] A.B (0 ms)\n"}, false},
      {"no summary, status 0", WineReader::kGoogleTest, {.status = 0, .out = "Running main() from x\n"}, true},
      {"no summary, status 1", WineReader::kGoogleTest, {.status = 1}, true},
      {"no summary, killed", WineReader::kGoogleTest, {.status = -1, .term_signal = 9}, true},
      {"dropped before its first thread", WineReader::kProgram,
       {.status = 1, .err = "wine client error:0: recvmsg: Connection reset by peer\n"}, true},
      {"status 1, silent", WineReader::kProgram, {.status = 1}, true},
      {"status 1, said why", WineReader::kProgram, {.status = 1, .err = "error: no such file\n"}, false},
      {"status 1, wrote a reply", WineReader::kProgram, {.status = 1, .out = "x"}, false},
      {"status 1, output not captured", WineReader::kProgram, {.status = 1, .out_captured = false}, false},
      {"status 0, silent", WineReader::kProgram, {.status = 0}, false},
      {"status 2, silent", WineReader::kProgram, {.status = 2}, false},
      {"ended by a signal", WineReader::kProgram, {.status = -1, .term_signal = 2}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!WineLost(c.reader, c.end).empty(), c.lost) << c.name;
  }
}

TEST(WineLost, SaysWhatShowedIt) {
  EXPECT_EQ(WineLost(WineReader::kProgram, {.status = 1, .err = "wine client error:0: recvmsg: reset\nmore\n"}),
            "wine client error:0: recvmsg: reset");
  EXPECT_EQ(WineLost(WineReader::kGoogleTest, {.status = 0, .out = "abc"}),
            "status 0, no test result on standard output (3 bytes; standard error 0 bytes)");
  EXPECT_EQ(WineRestartNote("config_test.exe", "status 1, nothing on either stream", 2),
            "note: Wine lost config_test.exe (status 1, nothing on either stream); starting it again, start 2 of 3\n");
}

// A loader standing in for Wine: start N (counted in a file) does what the
// line N of the script file says, as shell.
class WineRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvane-wine-run-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    loader_ = dir_ + "/loader";
    std::ofstream(loader_) << "#!/bin/sh\n"
                              "n=$(($(cat \"$STATE\" 2>/dev/null || echo 0) + 1))\n"
                              "echo $n >\"$STATE\"\n"
                              "eval \"$(sed -n ${n}p \"$SCRIPT\")\"\n";
    std::filesystem::permissions(loader_, std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs wine-run with the loader, each start doing one of `starts`.
  RunResult Run(const std::vector<std::string>& starts, const std::string& mode,
                       const std::string& input = "") {
    std::ofstream script(dir_ + "/script");
    for (const std::string& s : starts) script << s << "\n";
    script.close();
    RunOptions o;
    o.argv = {WINE_RUN, mode, "--wine", loader_, "prog.exe", "--flag"};
    o.set_env = {"STATE=" + dir_ + "/state", "SCRIPT=" + dir_ + "/script", "TOLVANE_WINE_LOST_LOG=" + Log()};
    o.input = input;
    RunResult r;
    std::string err;
    EXPECT_TRUE(testing::Run(o, &r, &err)) << err;
    return r;
  }
  int Starts() {
    std::ifstream in(dir_ + "/state");
    int n = 0;
    in >> n;
    return n;
  }
  std::string Log() const { return dir_ + "/wine-lost.log"; }
  int LogLines() {
    std::ifstream in(Log());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
  }

  std::string dir_, loader_;
};

TEST_F(WineRunTest, StartsALostTestBinaryAgainAndSaysSo) {
  RunResult r = Run({"echo 'Running main()'; exit 0",
                            "echo \"$1 $2\"; printf '[==========] 1 test ran.\\n[  PASSED  ] 1 test.\\n'"},
                           "--gtest");
  EXPECT_EQ(Starts(), 2);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "prog.exe --flag\n[==========] 1 test ran.\n[  PASSED  ] 1 test.\n");
  EXPECT_EQ(r.err,
            "note: Wine lost prog.exe (status 0, no test result on standard output (15 bytes; standard error 0 "
            "bytes)); starting it again, start 2 of 3\n");
  EXPECT_EQ(LogLines(), 1);
}

TEST_F(WineRunTest, NeverStartsAReportedFailureAgain) {
  RunResult r = Run({"echo '[  FAILED  ] A.B (1 ms)'; echo why >&2; exit 1", "exit 0"}, "--gtest");
  EXPECT_EQ(Starts(), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[  FAILED  ] A.B (1 ms)\n");
  EXPECT_EQ(r.err, "why\n");
  EXPECT_EQ(LogLines(), 0);
}

TEST_F(WineRunTest, ARunLostOnEveryStartStillFails) {
  RunResult r = Run({"exit 1", "exit 1", "exit 1", "exit 0"}, "--gtest");
  EXPECT_EQ(Starts(), 3);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("start 3 of 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("note: Wine lost prog.exe on every one of 3 starts"), std::string::npos) << r.err;
  EXPECT_EQ(LogLines(), 3);
}

TEST_F(WineRunTest, GivesAProgramTheSameInputOnEveryStart) {
  RunResult r = Run({"echo 'wine client error:0: recvmsg: Connection reset by peer' >&2; exit 1",
                            "cat; echo done >&2; exit 3"},
                           "--program", std::string("in\0put", 6));
  EXPECT_EQ(Starts(), 2);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, std::string("in\0put", 6));
  EXPECT_EQ(r.err,
            "note: Wine lost prog.exe (wine client error:0: recvmsg: Connection reset by peer); starting it "
            "again, start 2 of 3\ndone\n");
}

TEST_F(WineRunTest, AProgramThatSaysWhyItFailedStands) {
  RunResult r = Run({"echo 'ERROR: not found' >&2; exit 1", "exit 0"}, "--program");
  EXPECT_EQ(Starts(), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: not found\n");
}

}  // namespace
}  // namespace tolvane::testing
