#include "cmd/admin/config_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/admin/admin_testing.h"

namespace tolvane::admin {
namespace {

using testutil::ReadFile;
using testutil::TempDir;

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
  ASSERT_TRUE(ParseGenerateOptions({"--out", out, "--machine-id", "m-1"}, &o, &err)) << err;
  err = Generate(o);
  EXPECT_EQ(err, out + " exists (an existing file is replaced only with --force)");
  EXPECT_EQ(ReadFile(out), "{\"machineId\": \"keep me\"}");

  ASSERT_TRUE(ParseGenerateOptions({"--out", out, "--machine-id", "m-1", "--force"}, &o, &err)) << err;
  EXPECT_EQ(Generate(o), "");
  EXPECT_EQ(ReadBack(out).MachineID, std::optional<std::string>("m-1"));
}

}  // namespace
}  // namespace tolvane::admin
