#include "shared/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shared/os/os.h"

namespace tolvane::log {
namespace {

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// `s` matches `pattern`, where '9' stands for any digit and every other
// character for itself.
bool MatchesDigits(std::string_view s, std::string_view pattern) {
  if (s.size() != pattern.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (pattern[i] == '9' ? (s[i] < '0' || s[i] > '9') : s[i] != pattern[i]) return false;
  }
  return true;
}

bool IsTimeColumn(std::string_view s) {
  if (!MatchesDigits(s.substr(0, 23), "9999-99-99T99:99:99.999")) return false;
  std::string_view zone = s.substr(23);
  return zone == "Z" || MatchesDigits(zone, "+9999") || MatchesDigits(zone, "-9999");
}

std::string ReadAll(const std::string& path) {
  std::string err;
  os::File f = os::OpenForRead(path, &err);
  EXPECT_TRUE(f.valid()) << err;
  std::string out;
  char buf[4096];
  size_t got = 0;
  while (f.valid() && f.Read(buf, sizeof buf, &got, &err) && got > 0) out.append(buf, got);
  return out;
}

void WriteFile(const std::string& path, std::string_view content) {
  std::string err;
  os::File f = os::CreateForWrite(path, true, &err);
  ASSERT_TRUE(f.valid()) << err;
  ASSERT_TRUE(f.WriteAll(content.data(), content.size(), &err)) << err;
}

LoggerOptions Outputs(std::vector<std::string> paths) {
  return [paths](Logger& l) { l.settings().output_paths = paths; };
}

// The caller column names log's own forwarding call in log.h, whoever logs.
void ExpectCallerColumn(const std::string& column) {
  ASSERT_EQ(column.rfind("log/log.h:", 0), 0u) << column;
  EXPECT_TRUE(column.size() > 10 && column.find_first_not_of("0123456789", 10) == std::string::npos) << column;
}

class LoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::TempDir() + "tolvane_log_" + info->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const char* name) const { return (std::filesystem::path(dir_) / name).string(); }

  std::string dir_;
};

TEST(FormatTime, Columns) {
  const struct Case {
    int offset;
    int nanosecond;
    std::string want;
  } cases[] = {
      {0, 42999999, "2024-03-05T14:07:09.042Z"},
      {60, 42000000, "2024-03-05T14:07:09.042+0100"},
      {330, 0, "2024-03-05T14:07:09.000+0530"},
      {-300, 999999999, "2024-03-05T14:07:09.999-0500"},
      {-570, 1000000, "2024-03-05T14:07:09.001-0930"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    os::LocalTime t;
    t.year = 2024, t.month = 3, t.day = 5, t.hour = 14, t.minute = 7, t.second = 9;
    t.nanosecond = c.nanosecond;
    t.utc_offset_minutes = c.offset;
    EXPECT_EQ(FormatTime(t), c.want);
  }
  os::LocalTime early;
  early.year = 987, early.month = 1, early.day = 2;
  EXPECT_EQ(FormatTime(early), "0987-01-02T00:00:00.000Z");
}

TEST(FormatReportTime, FractionOffsetAndZone) {
  os::LocalTime t;
  t.year = 2024, t.month = 3, t.day = 5, t.hour = 14, t.minute = 7, t.second = 9;
  t.nanosecond = 42000123;
  t.utc_offset_minutes = 60;
  t.zone_abbreviation = "CET";
  EXPECT_EQ(FormatReportTime(t), "2024-03-05 14:07:09.042000123 +0100 CET");
  t.utc_offset_minutes = 0;
  t.zone_abbreviation.clear();
  EXPECT_EQ(FormatReportTime(t), "2024-03-05 14:07:09.042000123 +0000");
}

TEST(CallerColumn, LastDirectoryAndFile) {
  const struct Case {
    std::string file;
    std::string want;
  } cases[] = {
      {"/work/main/shared/log/log.h", "log/log.h:93"},
      {"log/log.h", "log/log.h:93"},
      {"log.h", "log.h:93"},
      {"/log.h", "/log.h:93"},
      {"C:/src/shared/log/log.h", "log/log.h:93"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(CallerColumn(c.file, 93), c.want);
  }
}

TEST(QualifiedName, DropsReturnTypeParametersAndTemplateArguments) {
  const struct Case {
    std::string described;
    std::string want;
  } cases[] = {
      {"void tolvane::log::Logger::Error(tolvane::log::Msg, const A& ...) [with A = {std::__cxx11::basic_string<char>}]",
       "tolvane::log::Logger::Error"},
      {"void tolvane::helper::Dispatch(const Request&, const tolvane::config::Config&)", "tolvane::helper::Dispatch"},
      {"std::vector<std::pair<int, int> > ns::Make(int)", "ns::Make"},
      {"virtual void {anonymous}::LoggerTest_Error_Test::TestBody()", "{anonymous}::LoggerTest_Error_Test::TestBody"},
      {"int main(int, char**)", "main"},
      {"Error", "Error"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.described);
    EXPECT_EQ(QualifiedName(c.described), c.want);
  }
}

TEST(StderrLine, DateTimeAndOneLineFeed) {
  os::LocalTime t;
  t.year = 2024, t.month = 3, t.day = 5, t.hour = 4, t.minute = 7, t.second = 9;
  t.nanosecond = 999999999;
  const struct Case {
    std::string message;
    std::string want;
  } cases[] = {
      {"Overriding discovered hostname with: HOST1", "2024/03/05 04:07:09 Overriding discovered hostname with: HOST1\n"},
      {"ends with a line feed\n", "2024/03/05 04:07:09 ends with a line feed\n"},
      {"two\n\n", "2024/03/05 04:07:09 two\n\n"},
      {"", "2024/03/05 04:07:09 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(StderrLine(t, c.message), c.want);
  }
}

TEST(JoinOperands, SpaceOnlyBetweenTwoNonTexts) {
  const struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {JoinOperands({"Could not parse config file:", ErrorOperand("EOF")}), "Could not parse config file:EOF"},
      {JoinOperands({ErrorOperand("EOF"), ErrorOperand("second")}), "EOF second"},
      {JoinOperands({"a", "b"}), "ab"},
      {JoinOperands({Operand::Value("1"), "x", Operand::Value("2"), Operand::Value("3")}), "1x2 3"},
      {JoinOperands({}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(NewLogger, DefaultSettings) {
  auto l = NewLogger({});
  const LoggerSettings& s = l->settings();
  EXPECT_EQ(l->level(), "INFO");
  EXPECT_EQ(s.level->load(), Level::Info);
  EXPECT_FALSE(s.development);
  EXPECT_FALSE(s.disable_caller);
  EXPECT_FALSE(s.disable_stacktrace);
  EXPECT_EQ(s.encoding, "console");
  EXPECT_EQ(s.level_format, LevelFormat::Lowercase);
  EXPECT_EQ(s.line_ending, "\n");
  EXPECT_EQ(s.separator, "");
  EXPECT_EQ(s.output_paths, std::vector<std::string>{"stdout"});
  EXPECT_EQ(s.error_output_paths, std::vector<std::string>{"stderr"});
}

TEST_F(LoggerTest, LevelColumns) {
  using LogFn = void (*)(Logger&);
  const struct Case {
    LevelFormat format;
    LogFn log;
    std::string level;
  } cases[] = {
      {LevelFormat::Lowercase, [](Logger& l) { l.Info("m"); }, "info"},
      {LevelFormat::Lowercase, [](Logger& l) { l.Warn("m"); }, "warn"},
      {LevelFormat::Lowercase, [](Logger& l) { l.Error("m"); }, "error"},
      {LevelFormat::CapitalColor, [](Logger& l) { l.Info("m"); }, "\x1b[34mINFO\x1b[0m"},
      {LevelFormat::CapitalColor, [](Logger& l) { l.Warn("m"); }, "\x1b[33mWARN\x1b[0m"},
      {LevelFormat::CapitalColor, [](Logger& l) { l.Error("m"); }, "\x1b[31mERROR\x1b[0m"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.level));
    std::string path = Path(("levels" + std::to_string(n++) + ".log").c_str());
    std::vector<LoggerOptions> opts{Outputs({path})};
    if (c.format == LevelFormat::CapitalColor) opts.push_back(WithDefaultFormatter());
    auto l = NewLogger(opts);
    c.log(*l);
    std::vector<std::string> cols = Split(Split(ReadAll(path), '\n')[0], '\t');
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[1], c.level);
  }
  // The DEBUG column, once DEBUG lines pass the shared level cell.
  std::string path = Path("debug.log");
  auto l = NewLogger({Outputs({path}), WithDefaultFormatter()});
  l->Debug("dropped");
  l->settings().level->store(Level::Debug);
  l->Debug("kept");
  std::vector<std::string> lines = Split(ReadAll(path), '\n');
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> cols = Split(lines[0], '\t');
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[1], "\x1b[35mDEBUG\x1b[0m");
  EXPECT_EQ(cols[3], "kept");
}

TEST_F(LoggerTest, InfoLineLayout) {
  std::string path = Path("info.log");
  auto l = NewLogger({WithDefaultFormatter(), Outputs({path})});
  l->Info("Overriding discovered hostname with: %s", "HOST1");
  l->Info("");
  l->Info("config: %v", "a\r\nb\n{\n  \"x\": 1\n}");
  l->Debug("not written at INFO");

  std::string content = ReadAll(path);
  std::vector<std::string> lines = Split(content, '\n');
  ASSERT_GE(lines.size(), 3u) << content;

  std::vector<std::string> cols = Split(lines[0], '\t');
  ASSERT_EQ(cols.size(), 4u) << lines[0];
  EXPECT_TRUE(IsTimeColumn(cols[0])) << cols[0];
  EXPECT_EQ(cols[1], "\x1b[34mINFO\x1b[0m");
  ExpectCallerColumn(cols[2]);
  EXPECT_EQ(cols[3], "Overriding discovered hostname with: HOST1");

  std::vector<std::string> empty = Split(lines[1], '\t');
  ASSERT_EQ(empty.size(), 4u) << lines[1];
  EXPECT_EQ(empty[3], "");
  // Both lines come from different positions here, but from the same
  // forwarding call in log.h.
  EXPECT_EQ(empty[2], cols[2]);

  const std::string tail = "\tconfig: a\r\nb\n{\n  \"x\": 1\n}\n";
  ASSERT_GE(content.size(), tail.size());
  EXPECT_EQ(content.substr(content.size() - tail.size()), tail);
  EXPECT_EQ(content.find("not written"), std::string::npos);
}

TEST_F(LoggerTest, ErrorLineCarriesStackTrace) {
  std::string path = Path("error.log");
  auto l = NewLogger({WithDefaultFormatter(), Outputs({path})});
  // Every frame above this test's own is also above the logging call.
  std::vector<uintptr_t> here = os::CaptureStack(0);
  const int origin_line = __LINE__ + 1;
  l->Error("error reading message: %v", "EOF");

  std::string content = ReadAll(path);
  ASSERT_TRUE(content.size() > 2 && content.back() == '\n' && content[content.size() - 2] != '\n') << content;
  std::vector<std::string> lines = Split(content.substr(0, content.size() - 1), '\n');
  ASSERT_GE(lines.size(), 5u) << content;

  std::vector<std::string> cols = Split(lines[0], '\t');
  ASSERT_EQ(cols.size(), 4u) << lines[0];
  EXPECT_EQ(cols[1], "\x1b[31mERROR\x1b[0m");
  ExpectCallerColumn(cols[2]);
  EXPECT_EQ(cols[3], "error reading message: EOF");

  // Frame 1: log's forwarding call, the position the caller column names.
  EXPECT_NE(lines[1].find("Error"), std::string::npos) << lines[1];
  ASSERT_EQ(lines[2].rfind("\t", 0), 0u) << lines[2];
  EXPECT_TRUE(lines[2].size() > cols[2].size() &&
              lines[2].compare(lines[2].size() - cols[2].size(), cols[2].size(), cols[2]) == 0 &&
              lines[2][lines[2].size() - cols[2].size() - 1] == '/')
      << lines[2];
  // Frame 2: the code that asked for the line.
  EXPECT_NE(lines[3].find("ErrorLineCarriesStackTrace"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "\t" + std::string(__FILE__) + ":" + std::to_string(origin_line));
  // Then the frames that called this test, without the thread's entry.
  // (Under a sanitizer the capture itself may show up in `here`.)
  const uintptr_t into_caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  size_t first = 0;
  while (first < here.size() && here[first] != into_caller) ++first;
  ASSERT_LT(first, here.size());
  EXPECT_LE(first, 2u);
  std::vector<std::string> want;
  for (size_t k = first; k + 1 < here.size(); ++k) {
    want.push_back(os::DescribeAddress(here[k]));
    want.push_back("\t?:0");
  }
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), want);
}

TEST_F(LoggerTest, SettingsShapeTheLine) {
  using EditFn = void (*)(LoggerSettings&);
  using LogFn = void (*)(Logger&);
  const struct Case {
    const char* name;
    EditFn edit;
    LogFn log;
    char sep;
    size_t lines;   // text lines of the entry (stack frames take two each)
    std::string want;  // the first line, time column emptied, caller column "C"
  } cases[] = {
      {"warn has no trace", [](LoggerSettings&) {}, [](Logger& l) { l.Warn("w"); }, '\t', 1, "\twarn\tC\tw"},
      {"development traces warn", [](LoggerSettings& s) { s.development = true; },
       [](Logger& l) { l.Warn("w"); }, '\t', 5, "\twarn\tC\tw"},
      {"stack traces off", [](LoggerSettings& s) { s.disable_stacktrace = true; },
       [](Logger& l) { l.Error("e"); }, '\t', 1, "\terror\tC\te"},
      {"caller off", [](LoggerSettings& s) { s.disable_caller = true; }, [](Logger& l) { l.Info("i"); }, '\t', 1,
       "\tinfo\ti"},
      {"no time key", [](LoggerSettings& s) { s.time_key.clear(); }, [](Logger& l) { l.Info("i"); }, '\t', 1,
       "info\tC\ti"},
      {"no message key", [](LoggerSettings& s) { s.message_key.clear(); }, [](Logger& l) { l.Info("i"); }, '\t', 1,
       "\tinfo\tC"},
      {"own separator", [](LoggerSettings& s) { s.separator = "|"; }, [](Logger& l) { l.Info("i"); }, '|', 1,
       "|info|C|i"},
      {"crlf ending", [](LoggerSettings& s) { s.line_ending = "\r\n"; }, [](Logger& l) { l.Info("i"); }, '\t', 1,
       "\tinfo\tC\ti\r"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path(("shape" + std::to_string(n++) + ".log").c_str());
    auto l = NewLogger({Outputs({path}), [&](Logger& lg) { c.edit(lg.settings()); }});
    c.log(*l);
    std::string content = ReadAll(path);
    ASSERT_FALSE(content.empty());
    ASSERT_EQ(content.back(), '\n');
    std::vector<std::string> lines = Split(content.substr(0, content.size() - 1), '\n');
    if (c.lines > 1) {
      EXPECT_GE(lines.size(), c.lines) << content;
    } else {
      EXPECT_EQ(lines.size(), c.lines) << content;
    }
    std::vector<std::string> cols = Split(lines[0], c.sep);
    std::string got;
    for (size_t i = 0; i < cols.size(); ++i) {
      if (i > 0) got.push_back(c.sep);
      if (cols[i].rfind("log/log.h:", 0) == 0) {
        got.append("C");
      } else if (!IsTimeColumn(cols[i])) {
        got.append(cols[i]);
      }
    }
    EXPECT_EQ(got, c.want) << content;
  }
}

TEST_F(LoggerTest, OptionsRunInOrderAndSettingsAreCopied) {
  std::string a = Path("a.log"), b = Path("b.log");
  auto l = NewLogger({Outputs({a}), [&](Logger& lg) { lg.settings().output_paths.push_back(b); },
                      WithDefaultFormatter()});
  // Settings changed after the build do not reach the pipeline.
  l->settings().level_format = LevelFormat::Lowercase;
  l->settings().output_paths = {Path("c.log")};
  l->Info("to both");
  std::string content = ReadAll(a);
  EXPECT_NE(content.find("\t\x1b[34mINFO\x1b[0m\t"), std::string::npos) << content;
  EXPECT_EQ(ReadAll(b), content);
  EXPECT_FALSE(std::filesystem::exists(Path("c.log")));
}

TEST_F(LoggerTest, TwoOutputsGetTheSameBytes) {
  std::string a = Path("a.log"), b = Path("b.log");
  auto l = NewLogger({WithDefaultFormatter(), Outputs({a, b})});
  l->Info("first %d", 1);
  l->Error("second");
  std::string content = ReadAll(a);
  EXPECT_NE(content.find("\tfirst 1\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\tsecond\n"), std::string::npos) << content;
  EXPECT_EQ(ReadAll(b), content);
}

TEST_F(LoggerTest, AppendsToEarlierContent) {
  std::string path = Path("run.log");
  WriteFile(path, "line of an earlier run\n");
  NewLogger({Outputs({path})})->Info("first run");
  NewLogger({Outputs({path})})->Info("second run");
  std::vector<std::string> lines = Split(ReadAll(path), '\n');
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "line of an earlier run");
  EXPECT_EQ(Split(lines[1], '\t').back(), "first run");
  EXPECT_EQ(Split(lines[2], '\t').back(), "second run");
  EXPECT_EQ(lines[3], "");
}

TEST_F(LoggerTest, UnopenableOutputIsLeftOut) {
  std::string good = Path("good.log");
  auto l = NewLogger({Outputs({Path("missing-dir/x.log"), good})});
  l->Info("still logged");
  EXPECT_EQ(Split(ReadAll(good), '\t').back(), "still logged\n");
  EXPECT_FALSE(std::filesystem::exists(Path("missing-dir")));
}

TEST_F(LoggerTest, WriteErrorIsReportedOnTheErrorOutput) {
  std::string good = Path("good.log"), report = Path("report.log"), ro = Path("readonly");
  WriteFile(ro, "");
  auto open = [](const std::string& path, const char* name) {
    std::string err;
    os::File f = os::OpenForRead(path, &err);
    EXPECT_TRUE(f.valid()) << err;
    return Output{name, std::move(f)};
  };
  // What writing to a read-only file says on this system.
  std::string why;
  ASSERT_FALSE(open(ro, "probe").file.WriteAll("x", 1, &why));

  std::vector<Output> outputs, errors;
  outputs.push_back(open(ro, "first"));
  Output o;
  std::string err;
  ASSERT_TRUE(OpenOutput(good, &o, &err)) << err;
  outputs.push_back(std::move(o));
  outputs.push_back(open(ro, "third"));
  ASSERT_TRUE(OpenOutput(report, &o, &err)) << err;
  errors.push_back(std::move(o));
  Logger l;
  l.BuildWithOutputs(std::move(outputs), std::move(errors));
  l.Info("lost on two of three");

  EXPECT_EQ(Split(ReadAll(good), '\t').back(), "lost on two of three\n");
  std::string line = ReadAll(report);
  std::string want = " write error: first: " + why + "; third: " + why + "\n";
  size_t at = line.find(" write error: ");
  ASSERT_NE(at, std::string::npos) << line;
  EXPECT_EQ(line.substr(at), want);
  EXPECT_TRUE(MatchesDigits(line.substr(0, 35), "9999-99-99 99:99:99.999999999 +9999") ||
              MatchesDigits(line.substr(0, 35), "9999-99-99 99:99:99.999999999 -9999"))
      << line;
  std::string zone = line.substr(35, at - 35);
  EXPECT_TRUE(zone.empty() || zone == " " + os::Now().zone_abbreviation) << line;
}

TEST_F(LoggerTest, ConcurrentLinesStayWhole) {
  std::string path = Path("threads.log");
  auto l = NewLogger({Outputs({path, path})});
  const std::string payload(3000, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) l->Info("%d %s", t, payload);
    });
  }
  for (std::thread& th : threads) th.join();
  std::vector<std::string> lines = Split(ReadAll(path), '\n');
  ASSERT_EQ(lines.size(), 801u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::vector<std::string> cols = Split(lines[i], '\t');
    ASSERT_EQ(cols.size(), 4u) << i;
    ASSERT_EQ(cols[3].substr(1), " " + payload) << i;
  }
}

// --- Paths that end the process ---------------------------------------------

TEST_F(LoggerTest, FatalWritesFlushesAndExitsWithOne) {
  std::string path = Path("fatal.log");
  EXPECT_EXIT(
      {
        auto l = NewLogger({WithDefaultFormatter(), Outputs({path})});
        l->Fatal("failed to get root directory %v", "gone");
      },
      testing::ExitedWithCode(1), "");
  std::string content = ReadAll(path);
  std::vector<std::string> lines = Split(content, '\n');
  ASSERT_GE(lines.size(), 6u) << content;
  std::vector<std::string> cols = Split(lines[0], '\t');
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[1], "\x1b[31mFATAL\x1b[0m");
  ExpectCallerColumn(cols[2]);
  EXPECT_EQ(cols[3], "failed to get root directory gone");
  EXPECT_NE(lines[1].find("Fatal"), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("FatalWritesFlushesAndExitsWithOne"), std::string::npos) << lines[3];
}

TEST_F(LoggerTest, NoOutputOpenedFallsBackToStandardError) {
  EXPECT_EXIT(
      {
        auto l = NewLogger({Outputs({Path("missing-dir/x.log")})});
        l->Fatal("written to standard error");
      },
      testing::ExitedWithCode(1), testing::HasSubstr("\tfatal\tlog/log.h:"));
  EXPECT_EXIT(NewLogger({Outputs({Path("missing-dir/x.log")})})->Fatal("to stderr %s", "instead"),
              testing::ExitedWithCode(1), testing::HasSubstr("\tto stderr instead\n"));
}

// The standard-error lines in `out` that carry a date and time.
std::vector<std::string> DatedLines(const std::string& out) {
  std::vector<std::string> dated;
  for (const std::string& line : Split(out, '\n')) {
    if (MatchesDigits(line.substr(0, 20), "9999/99/99 99:99:99 ")) dated.push_back(line.substr(20));
  }
  return dated;
}

TEST(StandardErrorLog, PrintfThenFatalLine) {
  EXPECT_EXIT(
      {
        Printf("Overriding discovered hostname with: %s", "HOST1");
        PrintLine("already ends\n");
        FatalLine({"Could not parse config file:", ErrorOperand("EOF")});
      },
      testing::ExitedWithCode(1), testing::Truly([](const std::string& out) {
        return DatedLines(out) == std::vector<std::string>{"Overriding discovered hostname with: HOST1",
                                                           "already ends", "Could not parse config file:EOF"} &&
               out.find("already ends\n\n") == std::string::npos;
      }));
}

}  // namespace
}  // namespace tolvane::log
