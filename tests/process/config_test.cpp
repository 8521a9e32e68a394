// The configuration as the real binary loads it: where it is looked for,
// what a broken file does, the system check, and the identity answers that
// take their values from it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/process/harness.h"

namespace tolvane::testing {
namespace {

bool Windows() { return CurrentTarget().windows(); }

// The primary configuration path as this platform sees it from here.
std::string PrimaryConfig() {
  if (!Windows()) return "/etc/tolvane/tolvane-helper/tolvane-helper.conf";
  const char* prefix = ::getenv("WINEPREFIX");
  return std::string(prefix ? prefix : "") + "/drive_c/ProgramData/Tolvane/tolvane-helper/tolvane-helper.conf";
}

// Skips a test whose premise needs the primary file to be absent.
#define REQUIRE_NO_PRIMARY()                                                       \
  do {                                                                             \
    if (Exists(PrimaryConfig())) GTEST_SKIP() << PrimaryConfig() << " exists here"; \
  } while (0)

// "YYYY/MM/DD hh:mm:ss " in front of a standard-error log line.
bool HasDatePrefix(const std::string& line) {
  if (line.size() < 20) return false;
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  return true;
}

// The standard-error log lines of `err` without their date and time.
std::vector<std::string> PlainLogLines(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(err)) {
    if (HasDatePrefix(line)) out.push_back(line.substr(20));
  }
  return out;
}

struct Installed {
  TempDir dir;
  std::string helper;
  explicit Installed(const std::string* config) {
    helper = CopyHelperTo(dir);
    if (config) dir.Write("tolvane-helper.conf", *config);
  }
};

RunResult Ask(const Installed& at, const std::string& query, const TempDir& home) {
  return RunHelper({.input = Frame("{\"query\":\"" + query + "\",\"messageId\":\"q\"}"), .program = at.helper}, home);
}

TEST(ConfigStage, BrokenOrMissingFilesEndTheRun) {
  REQUIRE_NO_PRIMARY();
  const struct Case {
    const char* name;
    const char* file;  // null: no file at all
    std::string fatal;
    bool not_found_line;
  } cases[] = {
      {"no file", nullptr, "Could not parse config file:invalid argument", true},
      {"empty file", "", "Could not parse config file:EOF", false},
      {"not JSON", "{\"registration\": ", "Could not parse config file:unexpected EOF", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", "Could not parse config file:invalid character", false},
      {"number for a text", R"({"registration":{"siteId":5}})", "Could not parse config file:json: cannot unmarshal number",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content = c.file ? c.file : "";
    Installed at(c.file ? &content : nullptr);
    TempDir home;
    std::error_code ec;
    std::filesystem::remove(LogFileFor(home), ec);  // Wine's is shared by every run
    RunResult r = Ask(at, "version", home);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> plain = PlainLogLines(r.err);
    ASSERT_EQ(plain.size(), 1u) << r.err;
    EXPECT_EQ(plain[0].rfind(c.fatal, 0), 0u) << plain[0];
    // The log file, where an administrator looks, has the same failures.
    const std::string log = ReadFile(LogFileFor(home));
    EXPECT_NE(log.find("\x1b[31mFATAL\x1b[0m\t"), std::string::npos) << log;
    EXPECT_NE(log.find("\t" + c.fatal), std::string::npos) << log;
    if (c.not_found_line) {
      EXPECT_NE(r.out.find("\x1b[31mERROR\x1b[0m\t"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\tError tolvane-helper.conf could not be found\n"), std::string::npos) << r.out;
      EXPECT_NE(log.find("\tError tolvane-helper.conf could not be found\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(r.out, "") << "nothing may reach the reply stream";
      EXPECT_EQ(log.find("could not be found"), std::string::npos) << log;
    }
  }
}

TEST(ConfigStage, UnreadableFileEndsTheRunAndReachesTheLogFile) {
  REQUIRE_NO_PRIMARY();
  if (Windows()) GTEST_SKIP() << "a directory does not open as a file there: it counts as missing, tested above";
  Installed at(nullptr);
  std::filesystem::create_directory(at.dir.path() + "/tolvane-helper.conf");
  TempDir home;
  RunResult r = Ask(at, "version", home);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> plain = PlainLogLines(r.err);
  ASSERT_EQ(plain.size(), 1u) << r.err;
  EXPECT_EQ(plain[0], std::string("Could not parse config file:Is a directory")) << plain[0];
  EXPECT_NE(ReadFile(LogFileFor(home)).find("\t" + plain[0] + "\n"), std::string::npos) << ReadFile(LogFileFor(home));
}

TEST(ConfigStage, FallbackBesideTheProgramIsReadSilently) {
  REQUIRE_NO_PRIMARY();
  const std::string config = R"({"machineId":"m-1","registration":{"companyId":"c-1","siteId":"s-1"},
    "overrides":{"assetInfo":{"hostId":"HOST1","userId":"DOM\\ann","assetId":"A-1"}}, "comment":"skipped"} trailing)";
  Installed at(&config);
  TempDir home;
  RunResult r = Ask(at, "registrationInfo", home);
  EXPECT_EQ(r.status, 0);
  std::string body;
  ASSERT_TRUE(Unframe(r.out, &body)) << r.out;
  EXPECT_EQ(body,
            R"({"version":"0.1.0","messageId":"q","query":"registrationInfo","response":{"siteId":"s-1","companyId":"c-1","hostId":"HOST1","userId":"DOM\\ann","assetId":"A-1","machineId":"m-1"},"errors":null})");
  EXPECT_EQ(PlainLogLines(r.err), (std::vector<std::string>{"Overriding discovered hostname with: HOST1",
                                                            "Overriding discovered user with: DOM\\ann",
                                                            "Overriding discovered assetid with: A-1"}));
  EXPECT_EQ(Lines(r.err).size(), 3u) << "only the announcements: " << r.err;
}

TEST(Identity, PinnedSomeOrNoneOfTheFacts) {
  REQUIRE_NO_PRIMARY();
  const struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> announced;
    bool host_pinned_empty;
  } cases[] = {
      {"none pinned, nulls count as absent",
       R"({"overrides":{"assetInfo":{"hostId":null,"userId":null,"assetId":null}}})", {}, false},
      {"host pinned to the empty text", R"({"overrides":{"assetInfo":{"hostId":""}}})",
       {"Overriding discovered hostname with: "}, true},
      {"asset only", R"({"Overrides":{"AssetInfo":{"assetId":"A-9"}}})", {"Overriding discovered assetid with: A-9"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed at(&c.config);
    TempDir home;
    RunResult r = Ask(at, "assetInfo", home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(PlainLogLines(r.err), c.announced);
    std::string body;
    ASSERT_TRUE(Unframe(r.out, &body)) << r.out;
    EXPECT_NE(body.find(R"("errors":null})"), std::string::npos) << "the lookups work here: " << body;
    EXPECT_NE(body.find(R"("machineId":"")"), std::string::npos) << "no machine identifier configured";
    EXPECT_EQ(body.find(R"("userId":"")"), std::string::npos) << body;
    if (c.host_pinned_empty) {
      EXPECT_NE(body.find(R"("hostId":"")"), std::string::npos) << body;
    } else {
      EXPECT_EQ(body.find(R"("hostId":"")"), std::string::npos) << body;
    }
  }
}

TEST(SystemCheck, PrintsVersionAccountAndConfiguration) {
  REQUIRE_NO_PRIMARY();
  const std::string config = R"({"machineId":"m&1"})";
  Installed at(&config);
  TempDir home;
  RunResult r = RunHelper({.args = {"--system-check"}, .program = at.helper}, home);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\x1b[34mINFO\x1b[0m\t"), std::string::npos);
  EXPECT_NE(r.out.find("\tTolvaneZuzedo helper version: v1.2.7\n"), std::string::npos) << r.out;
  const size_t user = r.out.find("\trunning as user ");
  ASSERT_NE(user, std::string::npos) << r.out;
  const std::string name = r.out.substr(user + 18, r.out.find('\n', user) - user - 18);
  EXPECT_FALSE(name.empty());
  if (Windows()) {
    EXPECT_NE(name.find('\\'), std::string::npos) << "domain\\account: " << name;
  }
  const std::string expected_config =
      "\tusing config\r\n{\n"
      "  \"logfile\": \"\",\n"
      "  \"machineId\": \"m\\u00261\",\n"
      "  \"registration\": {\n"
      "    \"companyId\": \"\",\n"
      "    \"siteId\": \"\"\n"
      "  },\n"
      "  \"overrides\": {\n"
      "    \"assetInfo\": {}\n"
      "  }\n"
      "}\n";
  EXPECT_NE(r.out.find(expected_config), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - expected_config.size()), expected_config) << "the check's last line";
}

TEST(ConfigStage, PrimaryFileWinsAndIsNeverSkipped) {
  // Only the Windows build's primary place is private to the test (inside
  // the Wine prefix); on Linux it is the machine's /etc.
  if (!Windows()) GTEST_SKIP() << "the Linux primary path is the machine's own";
  const std::string primary = PrimaryConfig();
  if (Exists(primary)) GTEST_SKIP() << primary << " exists already";
  std::filesystem::create_directories(std::filesystem::path(primary).parent_path());
  const std::string fallback = R"({"registration":{"siteId":"from-fallback"}})";
  Installed at(&fallback);
  TempDir home;
  const struct Case {
    std::string primary;
    int status;
    std::string seen;
  } cases[] = {
      {R"({"registration":{"siteId":"from-primary"}})", 0, "\"siteId\":\"from-primary\""},
      {"{ not json", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primary);
    TempDir writer;
    std::filesystem::copy_file(writer.Write("c", c.primary), primary,
                               std::filesystem::copy_options::overwrite_existing);
    RunResult r = Ask(at, "registrationInfo", home);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.seen.empty()) {
      EXPECT_NE(r.out.find(c.seen), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("from-fallback"), std::string::npos);
  }
  std::filesystem::remove(primary);
}

}  // namespace
}  // namespace tolvane::testing
