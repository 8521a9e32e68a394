#include "cmd/admin/config_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/admin/admin_testing.h"
#include "cmd/admin/commands.h"

namespace tolvane::admin {
namespace {

using testutil::ReadFile;
using testutil::TempDir;

const char kID[] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

config::Config ReadBack(const std::string& path) {
  std::string err;
  os::File f = os::OpenForRead(path, &err);
  config::Config cfg;
  EXPECT_TRUE(config::Parse(&f, &cfg, &err)) << err;
  return cfg;
}

TEST(ConfigGenerate, RejectsBadCommandLines) {
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "config generate needs --out PATH (or --out - for standard output)"},
      {{"--site-id", "s"}, "config generate needs --out PATH (or --out - for standard output)"},
      {{"--out", "x.conf", "--site-id"}, "--site-id needs a value"},
      {{"--out", "x.conf", "--siteid", "s"}, "unknown option --siteid"},
      {{"--out", "x.conf", "extra"}, "unexpected argument extra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    GenerateOptions o;
    std::string err;
    EXPECT_FALSE(ParseGenerateOptions(c.args, &o, &err));
    EXPECT_EQ(err, c.err);
  }
}

// Values that would make a file reporting nonsense are refused before
// anything is written.
TEST(ConfigGenerate, RefusesValuesThatReportNonsense) {
  const std::vector<std::string> ok = {"--out", "x.conf", "--company-id", "ACME", "--site-id", "HQ"};
  const std::string control = " holds a control character (a tab, a line break, an escape, ...)";
  const struct Case {
    std::vector<std::string> extra;  // after `ok`; a later value replaces the earlier one
    std::string err;                 // "" when accepted
  } cases[] = {
      {{}, ""},
      {{"--machine-id", "1b4e28ba-2fa1-41d2-883f-0016d3cca427"}, ""},
      {{"--machine-id", "1B4E28BA-2FA1-41D2-883F-0016D3CCA427"}, ""},
      {{"--host-id", "", "--user-id", "DOM\\ann", "--asset-id", std::string(256, 'a')}, ""},
      {{"--machine-id", "9677aa7d-15cd-472a-a16d-79972ed1a48c"},
       "--machine-id 9677aa7d-15cd-472a-a16d-79972ed1a48c is the example configuration's identifier; leave "
       "--machine-id out for a fresh one"},
      {{"--machine-id", "9677AA7D-15CD-472A-A16D-79972ED1A48C"},
       "--machine-id 9677aa7d-15cd-472a-a16d-79972ed1a48c is the example configuration's identifier; leave "
       "--machine-id out for a fresh one"},
      {{"--machine-id", "notauuid"},
       "--machine-id \"notauuid\" is not a UUID (8-4-4-4-12 hexadecimal digits); leave --machine-id out for a "
       "fresh one"},
      {{"--machine-id", "1b4e28ba-2fa1-41d2-883f-0016d3cca42g"},
       "--machine-id \"1b4e28ba-2fa1-41d2-883f-0016d3cca42g\" is not a UUID (8-4-4-4-12 hexadecimal digits); leave "
       "--machine-id out for a fresh one"},
      {{"--machine-id", "1b4e28ba2fa141d2883f0016d3cca427"},
       "--machine-id \"1b4e28ba2fa141d2883f0016d3cca427\" is not a UUID (8-4-4-4-12 hexadecimal digits); leave "
       "--machine-id out for a fresh one"},
      {{"--company-id", "AC\tME"}, "--company-id" + control},
      {{"--site-id", "HQ\n"}, "--site-id" + control},
      {{"--host-id", "h\x1b[2J"}, "--host-id" + control},
      {{"--user-id", "u\x7f"}, "--user-id" + control},
      {{"--asset-id", "a\xc2\x85"}, "--asset-id" + control},
      {{"--machine-id", "1b4e28ba-2fa1-41d2-883f-0016d3cca42\r"}, "--machine-id" + control},
      {{"--company-id", std::string(257, 'c')}, "--company-id is longer than 256 bytes"},
      {{"--company-id", ""},
       "config generate needs --company-id X, the company this machine is registered under (not empty)"},
      {{"--site-id", ""}, "config generate needs --site-id X, the site this machine is registered under (not empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    std::vector<std::string> args = ok;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The parser takes the last of a repeated option (main refuses the
    // repetition before it gets here).
    GenerateOptions o;
    std::string err;
    EXPECT_EQ(ParseGenerateOptions(args, &o, &err), c.err.empty());
    EXPECT_EQ(err, c.err);
  }
  // Missing altogether is as empty.
  GenerateOptions o;
  std::string err;
  EXPECT_FALSE(ParseGenerateOptions({"--out", "x.conf", "--site-id", "HQ"}, &o, &err));
  EXPECT_EQ(err, "config generate needs --company-id X, the company this machine is registered under (not empty)");
}

TEST(ConfigGenerate, WritesAFileThatReadsBackAsGiven) {
  TempDir tmp;
  const std::string out = tmp.PathOf("etc/tolvane-helper.conf");
  GenerateOptions o;
  std::string err;
  ASSERT_TRUE(ParseGenerateOptions({"--out", out, "--company-id", "ACME & Co", "--site-id", "site-7", "--host-id", "",
                                    "--asset-id", "asset-9"},
                                   &o, &err))
      << err;
  ASSERT_EQ(Generate(o), "");
  const config::Config cfg = ReadBack(out);
  EXPECT_EQ(cfg.Registration.CompanyID, "ACME & Co");
  EXPECT_EQ(cfg.Registration.SiteID, "site-7");
  ASSERT_TRUE(cfg.MachineID.has_value()) << "a fresh identifier when none is given";
  EXPECT_EQ(cfg.MachineID->size(), 36u);
  EXPECT_EQ(cfg.MachineID, o.cfg.MachineID);
  EXPECT_EQ(cfg.Overrides.AssetInfo.HostID, std::optional<std::string>(""));
  EXPECT_EQ(cfg.Overrides.AssetInfo.UserID, std::nullopt);
  EXPECT_EQ(cfg.Overrides.AssetInfo.AssetID, std::optional<std::string>("asset-9"));
  EXPECT_EQ(ReadFile(out), config::Render(cfg, "    ") + "\n");
}

TEST(ConfigGenerate, ReplacesAFileOnlyWhenForced) {
  TempDir tmp;
  const std::string out = tmp.Write("tolvane-helper.conf", "{\"machineId\": \"keep me\"}");
  GenerateOptions o;
  std::string err;
  const std::vector<std::string> args = {"--out", out, "--company-id", "c", "--site-id", "s", "--machine-id", kID};
  ASSERT_TRUE(ParseGenerateOptions(args, &o, &err)) << err;
  err = Generate(o);
  EXPECT_EQ(err, out + " exists (an existing file is replaced only with --force)");
  EXPECT_EQ(ReadFile(out), "{\"machineId\": \"keep me\"}");

  std::vector<std::string> forced = args;
  forced.push_back("--force");
  ASSERT_TRUE(ParseGenerateOptions(forced, &o, &err)) << err;
  EXPECT_EQ(Generate(o), "");
  EXPECT_EQ(ReadBack(out).MachineID, std::optional<std::string>(kID));
}

// --from: a shipped configuration without a machine identifier gets this
// machine's own, everything else as it was; the options given change it.
TEST(ConfigGenerate, StartsFromAFileAndGivesItAnIdentifier) {
  TempDir tmp;
  const std::string shipped = tmp.Write(
      "tolvane-helper.conf", R"({"registration": {"companyId": "ACME", "siteId": "HQ"}, "overrides": {"assetInfo": {"hostId": ""}}})");
  GenerateOptions o;
  std::string err;
  ASSERT_TRUE(ParseGenerateOptions({"--from", shipped, "--out", shipped, "--force"}, &o, &err)) << err;
  ASSERT_EQ(Generate(o), "");
  const config::Config cfg = ReadBack(shipped);
  EXPECT_EQ(cfg.Registration.CompanyID, "ACME");
  EXPECT_EQ(cfg.Registration.SiteID, "HQ");
  EXPECT_EQ(cfg.Overrides.AssetInfo.HostID, std::optional<std::string>(""));
  ASSERT_TRUE(cfg.MachineID.has_value());
  EXPECT_EQ(cfg.MachineID->size(), 36u);
  // A second run keeps it, and an option changes only its own value.
  ASSERT_TRUE(ParseGenerateOptions({"--from", shipped, "--out", "-", "--site-id", "Lab"}, &o, &err)) << err;
  EXPECT_EQ(o.cfg.MachineID, cfg.MachineID);
  EXPECT_EQ(o.cfg.Registration.SiteID, "Lab");
  EXPECT_EQ(o.cfg.Registration.CompanyID, "ACME");

  // One that starts with a byte-order mark, which the helper refuses, is
  // mended: read without it, and written again keeping its identifier.
  const std::string id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  const std::string marked = tmp.Write(
      "marked.conf", "\xEF\xBB\xBF{\"machineId\": \"" + id + "\", \"registration\": {\"companyId\": \"A\", \"siteId\": \"B\"}}");
  ASSERT_TRUE(ParseGenerateOptions({"--from", marked, "--out", marked, "--force"}, &o, &err)) << err;
  ASSERT_EQ(Generate(o), "");
  const std::string mended = testutil::ReadFile(marked);
  EXPECT_EQ(mended.rfind("{", 0), 0u) << mended;
  EXPECT_EQ(ReadBack(marked).MachineID, std::optional<std::string>(id));

  const std::string broken = tmp.Write("broken.conf", "{\"registration\": ");
  EXPECT_FALSE(ParseGenerateOptions({"--from", broken, "--out", "-"}, &o, &err));
  EXPECT_EQ(err.rfind("--from " + broken + " does not parse: ", 0), 0u) << err;
  EXPECT_FALSE(ParseGenerateOptions({"--from", tmp.PathOf("none"), "--out", "-"}, &o, &err));
  EXPECT_EQ(err.rfind("--from " + tmp.PathOf("none") + ": open ", 0), 0u) << err;
}

// Run again with the values a file already holds, config generate leaves
// it as it is, its machine identifier included, without needing --force;
// --force alone still gives a fresh identifier (a cloned machine's fix),
// and --keep-machine-id keeps the file's own when replacing it.
TEST(ConfigGenerate, LeavesAFileThatHoldsTheValuesAsItIs) {
  const std::string same = std::string(R"({"machineId":")") + kID + R"(","registration":{"companyId":"c","siteId":"s"}})";
  const std::string example =
      std::string(R"({"machineId":")") + config::kExampleMachineID + R"(","registration":{"companyId":"c","siteId":"s"}})";
  const std::string pinned =
      std::string(R"({"machineId":")") + kID + R"(","registration":{"companyId":"c","siteId":"s"},"overrides":{"assetInfo":{"hostId":""}}})";
  const std::string exists = " exists (an existing file is replaced only with --force)";
  const char kOtherID[] = "2c5f39cb-3fb2-42e3-994f-1127e4ddb538";
  enum Id { Kept, Fresh };
  const struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> extra;  // after --company-id c --site-id s
    bool unchanged;
    std::string err;  // after the path; "" when it succeeds
    Id id;            // the file's identifier afterwards
  } cases[] = {
      {"the same values", same, {}, true, "", Kept},
      {"the same values and identifier", same, {"--machine-id", kID}, true, "", Kept},
      {"the same values, with --keep-machine-id", same, {"--force", "--keep-machine-id"}, true, "", Kept},
      {"--force alone asks for a fresh identifier", same, {"--force"}, false, "", Fresh},
      {"another identifier", same, {"--machine-id", kOtherID}, false, exists, Kept},
      {"another site", same, {"--site-id", "t"}, false, exists, Kept},
      {"another site, replaced keeping the identifier", same, {"--site-id", "t", "--force", "--keep-machine-id"}, false,
       "", Kept},
      {"an override the file has and the options not", pinned, {}, false, exists, Kept},
      {"the example's identifier is no machine's own", example, {}, false, exists, Kept},
      {"nor kept when replacing", example, {"--force", "--keep-machine-id"}, false, "", Fresh},
      {"a file that does not parse", "{\"machineId\": ", {"--force", "--keep-machine-id"}, false, "", Fresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string out = tmp.Write("tolvane-helper.conf", c.file);
    std::vector<std::string> args = {"--out", out, "--company-id", "c", "--site-id", "s"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    GenerateOptions o;
    std::string err;
    ASSERT_TRUE(ParseGenerateOptions(args, &o, &err)) << err;
    bool unchanged = true;
    err = Generate(o, &unchanged);
    EXPECT_EQ(err, c.err.empty() ? "" : out + c.err);
    EXPECT_EQ(unchanged, c.unchanged);
    if (c.unchanged || !c.err.empty()) {
      EXPECT_EQ(ReadFile(out), c.file) << "left as it was, byte for byte";
      if (c.unchanged) {
        EXPECT_EQ(o.cfg.MachineID, std::optional<std::string>(kID));
      }
      continue;
    }
    const config::Config cfg = ReadBack(out);
    ASSERT_TRUE(cfg.MachineID.has_value());
    EXPECT_EQ(cfg.MachineID, o.cfg.MachineID);
    if (c.id == Kept) {
      EXPECT_EQ(*cfg.MachineID, kID);
    } else {
      EXPECT_TRUE(*cfg.MachineID != kID && *cfg.MachineID != config::kExampleMachineID) << *cfg.MachineID;
    }
    std::string site;
    for (size_t i = 0; i + 1 < args.size(); ++i) site = args[i] == "--site-id" ? args[i + 1] : site;
    EXPECT_EQ(cfg.Registration.SiteID, site);
  }
}

// The package's question: whether a file holds a machine identifier as the
// reader takes it, whatever the spelling of its key.
TEST(ConfigHasMachineId, AnswersAsTheReaderTakesTheFile) {
  TempDir dir;
  const std::string reg = R"("registration": {"companyId": "c", "siteId": "s"})";
  const struct Case {
    const char* name;
    std::string content;
    int status;
  } cases[] = {
      {"plain", "{\"machineId\": \"m-1\", " + reg + "}", 0},
      {"another case", "{\"MachineID\": \"m-1\", " + reg + "}", 0},
      {"an escape in the key", "{\"machine\\u0049d\": \"m-1\", " + reg + "}", 0},
      {"none", "{" + reg + "}", 1},
      {"does not parse", "{\"machineId\": ", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(std::string(c.name) + ".conf", c.content);
    EXPECT_EQ(ConfigCommand({"has-machine-id", path}), c.status);
  }
  EXPECT_EQ(ConfigCommand({"has-machine-id", dir.PathOf("missing.conf")}), 2);
  EXPECT_EQ(ConfigCommand({"has-machine-id"}), 2);
}

}  // namespace
}  // namespace tolvane::admin
