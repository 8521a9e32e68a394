#include "internal/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "shared/os/os.h"

namespace tolvane::config {
namespace {

// Every member, with absent optional texts told apart from empty ones.
std::string Dump(const Config& c) {
  auto opt = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("absent"); };
  const AssetInfo& a = c.Overrides.AssetInfo;
  return "logfile=\"" + c.LogFile + "\" assetIdMethod=\"" + c.AssetIDMethod + "\" machineId=" + opt(c.MachineID) +
         " companyId=\"" + c.Registration.CompanyID + "\" siteId=\"" + c.Registration.SiteID +
         "\" hostId=" + opt(a.HostID) + " userId=" + opt(a.UserID) + " assetId=" + opt(a.AssetID);
}

// The standard-error log's line without its date and time.
std::string WithoutDate(const std::string& line) {
  return line.size() >= 20 ? line.substr(20) : line;
}

class ConfigFileTest : public testing::Test {
 protected:
  // A death test's child on Windows runs its test again from the start and
  // never gets to TearDown; it works in its parent's directory (named in the
  // environment it inherits) so that nothing is left behind.
  void SetUp() override {
    const std::string inherited = os::Getenv("CONFIG_TEST_DIR");
    if (!inherited.empty()) {
      dir_ = inherited;
      return;
    }
    dir_ = std::filesystem::temp_directory_path() / ("config_test_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    owned_ = true;
    static char env[4096];
    std::snprintf(env, sizeof env, "CONFIG_TEST_DIR=%s", dir_.string().c_str());
    putenv(env);
  }
  void TearDown() override {
    if (!owned_) return;
    static char clear[] = "CONFIG_TEST_DIR=";
    putenv(clear);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string PathOf(const std::string& name) { return (dir_ / name).string(); }

  // A file holding `content`, opened as start-up opens the configuration.
  os::File FileWith(const std::string& content) {
    const std::string path = PathOf("f" + std::to_string(files_++) + ".conf");
    std::ofstream(path, std::ios::binary) << content;
    std::string err;
    os::File f = os::OpenForRead(path, &err);
    EXPECT_TRUE(f.valid()) << err;
    return f;
  }

  // Everything a file holds now.
  std::string ContentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  bool owned_ = false;
  int files_ = 0;
};

TEST_F(ConfigFileTest, ParseDecodesTheFile) {
  const struct Case {
    const char* name;
    std::string in;
    Config want;
  } cases[] = {
      {"literal null loads an empty record", "null", Config{}},
      {"empty object", "{}", Config{}},
      {"every member",
       R"({"logfile":"l","assetIdMethod":"m","machineId":"id","registration":{"companyId":"c","siteId":"s"},)"
       R"("overrides":{"assetInfo":{"hostId":"h","userId":"u","assetId":"a"}}})",
       Config{"l", "m", "id", {"c", "s"}, {{"h", "u", "a"}}}},
      {"keys in any order",
       R"({"overrides":{"assetInfo":{"assetId":"a"}},"registration":{"siteId":"s","companyId":"c"},"logfile":"l"})",
       Config{.LogFile = "l", .Registration = {"c", "s"}, .Overrides = {{.AssetID = "a"}}}},
      {"keys differing in letter case",
       R"({"REGISTRATION":{"SiteID":"s","COMPANYID":"c"},"MachineId":"id","Overrides":{"ASSETINFO":{"HOSTID":"h"}}})",
       Config{.MachineID = "id", .Registration = {"c", "s"}, .Overrides = {{.HostID = "h"}}}},
      {"unknown keys skipped at every level",
       R"({"//":"comment","extra":[1,{"a":null}],"registration":{"x":{"siteId":"no"},"siteId":"s"},)"
       R"("overrides":{"assetInfo":{"other":true,"userId":"u"},"more":7}})",
       Config{.Registration = {"", "s"}, .Overrides = {{.UserID = "u"}}}},
      {"empty texts pin, null does not",
       R"({"machineId":"","overrides":{"assetInfo":{"hostId":"","userId":null}}})",
       Config{.MachineID = "", .Overrides = {{.HostID = ""}}}},
      {"missing machineId stays absent", R"({"registration":{"siteId":"s"}})",
       Config{.Registration = {"", "s"}}},
      {"repeated key decoded over the earlier one, a record member by member",
       R"({"machineId":"a","machineId":"b","registration":{"siteId":"s1","companyId":"c"},)"
       R"("registration":{"siteId":"s2"}})",
       Config{.MachineID = "b", .Registration = {"c", "s2"}}},
      {"null makes an optional text absent again", R"({"machineId":"a","machineId":null})", Config{}},
      {"null leaves a text and a record unchanged",
       R"({"logfile":"l","logfile":null,"registration":{"siteId":"s"},"registration":null})",
       Config{.LogFile = "l", .Registration = {"", "s"}}},
      {"null records", R"({"registration":null,"overrides":{"assetInfo":null}})", Config{}},
      {"text after the first value is ignored", "{\"machineId\":\"a\"} {\"machineId\":\"b\"}",
       Config{.MachineID = "a"}},
      {"a stray word after the value is ignored", "{\"logfile\":\"l\"}\nstray \xff", Config{.LogFile = "l"}},
      {"white space around the value", " \r\n\t{ \"logfile\" : \"l\" } ", Config{.LogFile = "l"}},
      {"escapes decoded", R"({"registration":{"siteId":"a\u0026b\n\"c\""}})",
       Config{.Registration = {"", "a&b\n\"c\""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.in);
    os::File f = FileWith(c.in);
    Config got{.LogFile = "left over"};
    std::string err;
    EXPECT_TRUE(Parse(&f, &got, &err)) << err;
    EXPECT_EQ(Dump(got), Dump(c.want));
  }
}

TEST_F(ConfigFileTest, ParseFailures) {
  const struct Case {
    std::string in;
    std::string err;
  } cases[] = {
      {"", "EOF"},
      {"  \n", "EOF"},
      {"{", "unexpected EOF"},
      {R"({"registration":{"siteId":"s")", "unexpected EOF"},
      {"\xEF\xBB\xBF{}", "invalid character '\\u00ef' looking for beginning of value"},
      {"{\"logfile\":}", "invalid character '}' looking for beginning of value"},
      {"hello", "invalid character 'h' looking for beginning of value"},
      {R"({"registration":{"siteId":5}})",
       "json: cannot unmarshal number into field \"registration.siteId\" of type string"},
      {R"({"machineId":["a"]})", "json: cannot unmarshal array into field \"machineId\" of type string"},
      {R"({"registration":"r"})",
       "json: cannot unmarshal string into field \"registration\" of type config.Registration"},
      {R"({"overrides":{"assetInfo":{"hostId":true}}})",
       "json: cannot unmarshal bool into field \"overrides.assetInfo.hostId\" of type string"},
      {"5", "json: cannot unmarshal number into value of type config.Config"},
      {"[]", "json: cannot unmarshal array into value of type config.Config"},
      // A syntax fault after a value of the wrong kind is what gets reported.
      {R"({"logfile":1,})", "invalid character '}' looking for beginning of object key string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    os::File f = FileWith(c.in);
    Config got;
    std::string err;
    EXPECT_FALSE(Parse(&f, &got, &err));
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(ConfigFileTest, ParseWithoutAFile) {
  Config got;
  std::string err;
  EXPECT_FALSE(Parse(nullptr, &got, &err));
  EXPECT_EQ(err, "invalid argument");
}

TEST_F(ConfigFileTest, ParseReportsTheReadError) {
  // A handle opened for writing only cannot be read from; whatever the
  // system says about that is the failure.
  const std::string path = PathOf("write-only.conf");
  std::string err;
  os::File probe = os::CreateForWrite(path, true, &err);
  ASSERT_TRUE(probe.valid()) << err;
  char c;
  size_t got = 0;
  std::string want;
  ASSERT_FALSE(probe.Read(&c, 1, &got, &want));
  ASSERT_FALSE(want.empty());

  os::File f = os::CreateForWrite(path, true, &err);
  Config cfg;
  EXPECT_FALSE(Parse(&f, &cfg, &err));
  EXPECT_EQ(err, want);
}

TEST(Render, OmitsAbsentOptionalTextsButNeverARecord) {
  Config cfg{.MachineID = "id"};
  EXPECT_EQ(Render(cfg, "  "),
            "{\n"
            "  \"logfile\": \"\",\n"
            "  \"machineId\": \"id\",\n"
            "  \"registration\": {\n"
            "    \"companyId\": \"\",\n"
            "    \"siteId\": \"\"\n"
            "  },\n"
            "  \"overrides\": {\n"
            "    \"assetInfo\": {}\n"
            "  }\n"
            "}");
}

TEST(Render, EveryMemberInTableOrderWithTheReplyEscapes) {
  Config cfg{"C:\\log", "registry", "", {"<co>", "a&b"}, {{"", "dom\\user", "x\"y"}}};
  EXPECT_EQ(Render(cfg, "  "),
            "{\n"
            "  \"logfile\": \"C:\\\\log\",\n"
            "  \"assetIdMethod\": \"registry\",\n"
            "  \"machineId\": \"\",\n"
            "  \"registration\": {\n"
            "    \"companyId\": \"\\u003cco\\u003e\",\n"
            "    \"siteId\": \"a\\u0026b\"\n"
            "  },\n"
            "  \"overrides\": {\n"
            "    \"assetInfo\": {\n"
            "      \"hostId\": \"\",\n"
            "      \"userId\": \"dom\\\\user\",\n"
            "      \"assetId\": \"x\\\"y\"\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(DefaultText, ShowsAbsentAndPresentOptionalTexts) {
  EXPECT_EQ(DefaultText(Config{}), "{  <nil> { } {{<nil> <nil> <nil>}}}");
  EXPECT_EQ(DefaultText(Config{"l", "m", "", {"c", "s"}, {{"h", "", "a"}}}), "{l m  {c s} {{h  a}}}");
}

bool IsMachineID(const std::string& s) {
  if (s.size() != 36 || s[14] != '4') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  return true;
}

TEST(Generate, FillsAnAbsentMachineIDOnceAndIndentsWithTabs) {
  Config cfg{.Registration = {"c", "s"}};
  std::string json;
  EXPECT_EQ(cfg.Generate(&json), "");
  ASSERT_TRUE(cfg.MachineID.has_value());
  EXPECT_TRUE(IsMachineID(*cfg.MachineID)) << *cfg.MachineID;
  EXPECT_EQ(json,
            "{\n"
            "\t\"logfile\": \"\",\n"
            "\t\"machineId\": \"" + *cfg.MachineID + "\",\n"
            "\t\"registration\": {\n"
            "\t\t\"companyId\": \"c\",\n"
            "\t\t\"siteId\": \"s\"\n"
            "\t},\n"
            "\t\"overrides\": {\n"
            "\t\t\"assetInfo\": {}\n"
            "\t}\n"
            "}");

  const std::string first = *cfg.MachineID;
  std::string again;
  EXPECT_EQ(cfg.Generate(&again), "");
  EXPECT_EQ(again, json);
  EXPECT_EQ(*cfg.MachineID, first);
}

TEST(Generate, KeepsAPresentMachineIDEvenWhenEmpty) {
  Config cfg{.MachineID = ""};
  std::string json;
  EXPECT_EQ(cfg.Generate(&json), "");
  EXPECT_EQ(cfg.MachineID, std::optional<std::string>(""));
  EXPECT_NE(json.find("\t\"machineId\": \"\",\n"), std::string::npos) << json;
}

TEST_F(ConfigFileTest, WriteFillsTheMachineIDAndWritesAtTheFilePosition) {
  const std::string path = PathOf("out.conf");
  std::string err;
  os::File f = os::CreateForWrite(path, true, &err);
  ASSERT_TRUE(f.valid()) << err;
  ASSERT_TRUE(f.WriteAll("before\n", 7, &err)) << err;

  Config cfg{.LogFile = "l", .Overrides = {{.HostID = "h"}}};
  EXPECT_EQ(Write(f, cfg), "");
  ASSERT_TRUE(cfg.MachineID.has_value());
  EXPECT_TRUE(IsMachineID(*cfg.MachineID)) << *cfg.MachineID;
  EXPECT_EQ(ContentOf(path),
            "before\n"
            "{\n"
            "    \"logfile\": \"l\",\n"
            "    \"machineId\": \"" + *cfg.MachineID + "\",\n"
            "    \"registration\": {\n"
            "        \"companyId\": \"\",\n"
            "        \"siteId\": \"\"\n"
            "    },\n"
            "    \"overrides\": {\n"
            "        \"assetInfo\": {\n"
            "            \"hostId\": \"h\"\n"
            "        }\n"
            "    }\n"
            "}\n");
}

TEST_F(ConfigFileTest, ConfigWriteKeepsAPresentEmptyMachineID) {
  const std::string path = PathOf("out.conf");
  std::string err;
  os::File f = os::CreateForWrite(path, true, &err);
  ASSERT_TRUE(f.valid()) << err;
  Config cfg{.MachineID = "", .Registration = {"c", "s"}};
  EXPECT_EQ(cfg.Write(f), "");
  EXPECT_EQ(cfg.MachineID, std::optional<std::string>(""));
  EXPECT_EQ(ContentOf(path), Render(cfg, "    ") + "\n");
}

TEST_F(ConfigFileTest, WriteReturnsTheWriteErrorAndKeepsTheFilledID) {
  const std::string path = PathOf("read-only.conf");
  std::ofstream(path) << "x";
  std::string err;
  os::File probe = os::OpenForRead(path, &err);
  ASSERT_TRUE(probe.valid()) << err;
  std::string want;
  ASSERT_FALSE(probe.WriteAll("y", 1, &want));

  os::File f = os::OpenForRead(path, &err);
  Config cfg;
  EXPECT_EQ(Write(f, cfg), want);
  EXPECT_TRUE(cfg.MachineID.has_value() && IsMachineID(*cfg.MachineID));
  EXPECT_EQ(ContentOf(path), "x");
}

// The standard-error log line of Write is checked in a child process: the
// log keeps its standard-error handle from the first line on, which an
// in-process capture cannot redirect on every platform.
using WriteDeathTest = ConfigFileTest;

TEST_F(WriteDeathTest, LogsTheRecordAsHandedOver) {
  const struct Case {
    Config cfg;
    std::string line;
  } cases[] = {
      {Config{.LogFile = "l", .Overrides = {{.HostID = "h"}}},
       "Saving config file: {l  <nil> { } {{h <nil> <nil>}}}\n"},
      {Config{.MachineID = "", .Registration = {"c", "s"}}, "Saving config file: {   {c s} {{<nil> <nil> <nil>}}}\n"},
      {Config{"f", "m", "id", {"c", "s"}, {{"h", "u", "a"}}}, "Saving config file: {f m id {c s} {{h u a}}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EXIT(
        {
          Config cfg = c.cfg;
          os::File nowhere;
          Write(nowhere, cfg);
          os::ExitNow(0);
        },
        testing::ExitedWithCode(0), testing::ResultOf(WithoutDate, testing::Eq(c.line)));
  }
}

TEST_F(ConfigFileTest, ReadReturnsTheRecord) {
  os::File f = FileWith(R"({"machineId":"m","registration":{"siteId":"s"}})");
  EXPECT_EQ(Dump(Read(&f)), Dump(Config{.MachineID = "m", .Registration = {"", "s"}}));
}

TEST(ExampleConfig, LoadsAndIsInTheLayoutWriteProduces) {
  std::string err;
  os::File f = os::OpenForRead(TOLVANE_EXAMPLE_CONFIG, &err);
  ASSERT_TRUE(f.valid()) << err;
  Config cfg;
  ASSERT_TRUE(Parse(&f, &cfg, &err)) << err;
  EXPECT_FALSE(cfg.Registration.CompanyID.empty());
  EXPECT_FALSE(cfg.Registration.SiteID.empty());
  ASSERT_TRUE(cfg.MachineID.has_value());
  EXPECT_TRUE(IsMachineID(*cfg.MachineID));

  std::ifstream in(TOLVANE_EXAMPLE_CONFIG, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, Render(cfg, "    ") + "\n");
}

// Read's failures end the process with the standard-error log's fatal line.
using ReadDeathTest = ConfigFileTest;

TEST_F(ReadDeathTest, EndsTheProcessOnEveryFailure) {
  auto line = [](const std::string& message) {
    return testing::ResultOf(WithoutDate, testing::Eq(message + "\n"));
  };
  os::File empty = FileWith("");
  os::File wrongKind = FileWith("{\"registration\":{\"siteId\":5}}");
  os::File bom = FileWith("\xEF\xBB\xBF{}");
  EXPECT_EXIT(Read(nullptr), testing::ExitedWithCode(1), line("Could not parse config file:invalid argument"));
  EXPECT_EXIT(Read(&empty), testing::ExitedWithCode(1), line("Could not parse config file:EOF"));
  EXPECT_EXIT(Read(&wrongKind), testing::ExitedWithCode(1),
              line("Could not parse config file:json: cannot unmarshal number into field \"registration.siteId\" "
                   "of type string"));
  EXPECT_EXIT(Read(&bom), testing::ExitedWithCode(1),
              line("Could not parse config file:invalid character '\\u00ef' looking for beginning of value"));
}

}  // namespace
}  // namespace tolvane::config
