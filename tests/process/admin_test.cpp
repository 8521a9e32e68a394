// The admin tool's install, diagnose and config commands, run as an
// administrator runs them against a copy of this build's helper: through
// Wine for the Windows build, natively for the Linux one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/process/harness.h"

namespace tolvane::testing {
namespace {

const char kOrigin[] = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const std::string kMachineID = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

bool Windows() { return CurrentTarget().windows(); }

// A path inside `dir` as the program under test names it.
std::string PathIn(const TempDir& dir, const std::string& name) {
  return Windows() ? dir.WinPath() + "\\" + name : dir.path() + "/" + name;
}

std::string PrimaryConfigHere() {
  if (!Windows()) return "/etc/tolvane/tolvane-helper/tolvane-helper.conf";
  const char* prefix = ::getenv("WINEPREFIX");
  return std::string(prefix ? prefix : "") + "/drive_c/ProgramData/Tolvane/tolvane-helper/tolvane-helper.conf";
}

std::string PrimaryConfigThere() {
  return Windows() ? "C:\\ProgramData\\Tolvane\\tolvane-helper\\tolvane-helper.conf" : PrimaryConfigHere();
}

#define REQUIRE_NO_PRIMARY()                                                                   \
  do {                                                                                         \
    if (Exists(PrimaryConfigHere())) GTEST_SKIP() << PrimaryConfigHere() << " exists here"; \
  } while (0)

// diagnose --json's documents are kept for ctest diagnose-schema.
RunResult Admin(const std::vector<std::string>& args, const TempDir& home) {
  RunResult r = RunHelper({.args = args, .program = CurrentTarget().admin}, home);
  if (std::find(args.begin(), args.end(), "diagnose") != args.end() &&
      std::find(args.begin(), args.end(), "--json") != args.end()) {
    RecordReport(r.out);
  }
  return r;
}

// A copy of the helper in a directory of its own, named as the admin tool
// sees it, with its configuration beside it.
struct Deployed {
  TempDir dir;
  std::string copy;    // the helper as this test names it
  std::string helper;  // as the programs under test name it
  std::string config;  // likewise
  Deployed() {
    copy = CopyHelperTo(dir);
    helper = PathIn(dir, copy.substr(copy.find_last_of('/') + 1));
    config = PathIn(dir, "tolvane-helper.conf");
  }
};

// A configuration beside the deployed helper, with a fixed machine
// identifier.
RunResult GenerateConfig(const Deployed& at, const TempDir& home) {
  return Admin({"config", "generate", "--out", at.config, "--company-id", "c", "--site-id", "s", "--machine-id",
                kMachineID},
               home);
}

std::string VersionAnswer() { return "answered \"version\": v1.2.7, protocol 0.1.0"; }

TEST(AdminConfig, GeneratesAFileAndNeverOverwritesItUnasked) {
  Deployed at;
  TempDir home;
  RunResult r = Admin({"config", "generate", "--out", at.config, "--company-id", "ACME & Co", "--site-id",
                              "s-1", "--machine-id", kMachineID, "--user-id", "DOM\\ann"},
                             home);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + at.config + " with machineId " + kMachineID + "\n");
  EXPECT_EQ(r.err, "") << "what it wrote, and nothing else";
  const std::string written =
      "{\n"
      "    \"logfile\": \"\",\n"
      "    \"machineId\": \"" + kMachineID + "\",\n"
      "    \"registration\": {\n"
      "        \"companyId\": \"ACME \\u0026 Co\",\n"
      "        \"siteId\": \"s-1\"\n"
      "    },\n"
      "    \"overrides\": {\n"
      "        \"assetInfo\": {\n"
      "            \"userId\": \"DOM\\\\ann\"\n"
      "        }\n"
      "    }\n"
      "}\n";
  EXPECT_EQ(ReadFile(at.dir.path() + "/tolvane-helper.conf"), written);

  r = Admin({"config", "generate", "--out", at.config, "--company-id", "c", "--site-id", "other"}, home);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tolvane-admin: " + at.config + " exists (an existing file is replaced only with --force)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(at.dir.path() + "/tolvane-helper.conf"), written);

  r = Admin({"config", "generate", "--out", at.config, "--company-id", "c", "--site-id", "other", "--force"}, home);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadFile(at.dir.path() + "/tolvane-helper.conf").find("\"siteId\": \"other\""), std::string::npos);

  r = Admin({"config", "generate", "--out", "-", "--company-id", "c", "--site-id", "s", "--machine-id", kMachineID},
            home);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "{\n\t\"logfile\": \"\",\n\t\"machineId\": \"" + kMachineID +
                       "\",\n\t\"registration\": {\n\t\t\"companyId\": \"c\",\n"
                       "\t\t\"siteId\": \"s\"\n\t},\n\t\"overrides\": {\n\t\t\"assetInfo\": {}\n\t}\n}\n");
}

TEST(AdminConfig, GeneratedFileIsWhatTheHelperAnswersWith) {
  REQUIRE_NO_PRIMARY();
  Deployed at;
  TempDir home;
  ASSERT_EQ(Admin({"config", "generate", "--out", at.config, "--company-id", "c-7", "--site-id", "s-7"}, home).status,
            0);
  RunResult r =
      RunHelper({.input = Frame(R"({"query":"registrationInfo","messageId":"r"})"), .program = at.copy}, home);
  std::string body;
  ASSERT_TRUE(Unframe(r.out, &body)) << r.out << r.err;
  EXPECT_NE(body.find(R"("siteId":"s-7","companyId":"c-7")"), std::string::npos) << body;
}

// install checks the helper it registered as a browser will meet it, in
// diagnose's words and with its fixes, as warnings: the registration stands.
TEST(AdminInstall, WarnsWhatTheHelperLacksAndNamesTheFix) {
  REQUIRE_NO_PRIMARY();
  Deployed at;
  TempDir home;
  const std::string hosts = PathIn(at.dir, "hosts");
  const std::vector<std::string> install = {"install", "--browser", "chrome", "--dir", hosts, "--origin", kOrigin,
                                            "--helper", at.helper};
  const std::vector<std::string> diagnose = {"diagnose", "--browser", "chrome", "--dir", hosts, "--helper", at.helper};
  RunResult r = Admin(install, home);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[1].rfind("warn configuration: not at " + PrimaryConfigThere() + ", nor beside the helper at " +
                               at.config + ": the helper will not start (",
                           0),
            0u)
      << lines[1];
  EXPECT_EQ(lines[2], "       fix: " + AdminWord() + " config generate --out " + PrimaryConfigThere() +
                          " --company-id <company> --site-id <site>");
  // What diagnose says of it, word for word, as a failure.
  std::vector<std::string> said = Lines(Admin(diagnose, home).out);
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[0], "FAIL" + lines[1].substr(4));
  EXPECT_EQ(said[1], lines[2]);

  at.dir.Write("tolvane-helper.conf", "{\"registration\": 5}");
  r = Admin(install, home);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[1], "ok   configuration: not at " + PrimaryConfigThere() + "; found beside the helper at " + at.config);
  EXPECT_EQ(lines[2].rfind("warn configuration: does not parse: json: cannot unmarshal number into field "
                           "\"registration\" of type config.Registration (line 1, column 18): the helper will not start",
                           0),
            0u)
      << lines[2];
  said = Lines(Admin(diagnose, home).out);
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[0], "FAIL" + lines[2].substr(4));

  ASSERT_EQ(Admin({"config", "generate", "--out", at.config, "--company-id", "c", "--site-id", "s", "--force"}, home).status,
            0);
  r = Admin(install, home);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[1], "ok   configuration: not at " + PrimaryConfigThere() + "; found beside the helper at " + at.config);
  EXPECT_EQ(lines[2], "ok   helper: " + VersionAnswer());
}

// A directory where the machine-wide configuration belongs: the helper, and
// diagnose and install with it, meet it as one. Windows does not open a
// directory as a file, so the helper passes it over for the file beside it;
// Linux opens it, and the helper stops at reading it. Either way no fix is
// printed that could not help (no access change, no file written over it).
// On Linux the directory is made in a private copy of /etc (a mount
// namespace with an overlay), so root is needed there.
class ConfigDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NO_PRIMARY();
    if (Windows()) {
      std::filesystem::create_directories(PrimaryConfigHere());
      made_ = true;
    } else {
      if (::geteuid() != 0) GTEST_SKIP() << "a private /etc needs root";
      if (WithDirectory({"/bin/true"}).status != 0) GTEST_SKIP() << "no mount namespace with an overlay here";
    }
    ASSERT_EQ(GenerateConfig(at_, home_).status, 0);
    hosts_ = PathIn(at_.dir, "hosts");
  }
  void TearDown() override {
    if (made_) std::filesystem::remove(PrimaryConfigHere());
  }
  // `args` run with the directory in place: through Wine as they are, on
  // Linux inside a mount namespace whose /etc has it.
  RunResult WithDirectory(std::vector<std::string> args, const std::string& input = "") {
    std::string program = args[0];
    args.erase(args.begin());
    if (!Windows()) {
      const std::string script =
          "set -e; mount -t tmpfs tmpfs \"$0\"; mkdir \"$0/u\" \"$0/w\"; "
          "mount -t overlay overlay -o lowerdir=/etc,upperdir=\"$0/u\",workdir=\"$0/w\" /etc; "
          "mkdir -p /etc/tolvane/tolvane-helper/tolvane-helper.conf; exec \"$@\"";
      args.insert(args.begin(), {"--mount", "--propagation", "private", "sh", "-c", script, scratch_.path(), program});
      program = "/usr/bin/unshare";
    }
    return RunHelper({.args = args, .input = input, .program = program}, home_);
  }

  Deployed at_;
  TempDir home_, scratch_;
  std::string hosts_;
  bool made_ = false;
};

TEST_F(ConfigDirectory, DiagnoseAndInstallSayWhatTheHelperDoes) {
  const std::string dir = PrimaryConfigThere();
  RunResult helper = WithDirectory({at_.copy}, Frame(R"({"query":"version","messageId":"d"})"));
  RunResult install =
      WithDirectory({CurrentTarget().admin, "install", "--browser", "chrome", "--dir", hosts_, "--origin", kOrigin, "--helper",
           at_.helper});
  RunResult diagnose = WithDirectory({CurrentTarget().admin, "diagnose", "--dir", hosts_, "--helper", at_.helper});
  const std::vector<std::string> lines = Lines(diagnose.out);
  ASSERT_GE(lines.size(), 2u) << diagnose.out << diagnose.err;
  if (Windows()) {
    // The helper answers from the file beside it.
    EXPECT_EQ(helper.status, 0) << helper.err;
    EXPECT_EQ(lines[0], "FAIL configuration: " + dir + " is a directory, not a file, so the helper passes it over; "
                        "found beside the helper at " + at_.config);
  } else {
    EXPECT_EQ(helper.status, 1);
    EXPECT_NE(helper.err.find("Could not parse config file:Is a directory"), std::string::npos) << helper.err;
    EXPECT_EQ(lines[0].rfind("FAIL configuration: " + dir + " is a directory, not a file: the helper stops at it "
                             "(\"Is a directory\") and will not start",
                             0),
              0u)
        << lines[0];
  }
  // One judgement, one text: install warns of it in diagnose's words.
  EXPECT_NE(install.out.find("\nwarn" + lines[0].substr(4) + "\n"), std::string::npos) << install.out;
  EXPECT_EQ(diagnose.status, 1);
  // No fix follows the directory's line: neither an access change nor a
  // file written over it can help.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].find(dir + " is a directory") != std::string::npos) {
      EXPECT_EQ(lines[i + 1].find("fix:"), std::string::npos) << lines[i + 1];
    }
  }
  EXPECT_EQ(diagnose.out.find("chmod"), std::string::npos) << diagnose.out;
  EXPECT_EQ(diagnose.out.find("icacls"), std::string::npos) << diagnose.out;
}

// A machine-wide install by an account that may not make one says why,
// before the lines that can only say "Permission denied".
TEST(AdminInstall, SystemWithoutRootSaysWhy) {
  if (Windows()) GTEST_SKIP() << "under Wine every program runs as the prefix's administrator";
  Deployed at;
  TempDir home;
  ASSERT_EQ(::chmod(at.dir.path().c_str(), 0755), 0);
  HelperRun run{.args = {"install", "--system", "--browser", "chrome", "--origin", kOrigin, "--helper", at.helper},
                .program = CurrentTarget().admin};
  if (::geteuid() == 0) {
    if (!Exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run the tool as another account";
    run.args.insert(run.args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", CurrentTarget().admin});
    run.program = "/usr/bin/setpriv";
  }
  RunResult r = RunHelper(run, home);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], "-    install: --system changes machine-wide places, which only root (on Windows, an elevated "
                      "administrator) may change, and this account (uid " +
                          std::to_string(::geteuid() == 0 ? 65534 : ::geteuid()) +
                          ") is neither: run it with sudo, or from an elevated prompt");
  EXPECT_NE(r.out.find("FAIL chrome: "), std::string::npos) << r.out;
}

// Install into one directory, diagnose it, break it, take it away again.
class AdminDiagnose : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NO_PRIMARY();
    ASSERT_EQ(GenerateConfig(at_, home_).status, 0);
    hosts_ = PathIn(at_.dir, "hosts");
    manifest_ = PathIn(at_.dir, Windows() ? "hosts\\com.tolvane.helper.json" : "hosts/com.tolvane.helper.json");
    RunResult r = Admin({"install", "--dir", hosts_, "--origin", kOrigin, "--helper", at_.helper}, home_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(r.out.rfind("ok   chrome: wrote " + manifest_ + "\n", 0), 0u) << r.out;
  }

  RunResult Diagnose() { return Admin({"diagnose", "--dir", hosts_, "--helper", at_.helper}, home_); }

  Deployed at_;
  TempDir home_;
  std::string hosts_, manifest_;
};

TEST_F(AdminDiagnose, AllChecksPassForAWorkingInstallation) {
  RunResult r = Admin({"diagnose", "--dir", hosts_, "--helper", at_.helper, "--origin", kOrigin}, home_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 12u) << r.out;
  EXPECT_EQ(lines[2].rfind("ok   log file: ", 0), 0u) << lines[2];
  lines.erase(lines.begin() + 2);
  // Windows: the way the browser that reads the directory starts the
  // helper, judged before the exchange that starts it so.
  if (Windows()) {
    EXPECT_EQ(lines[7],
              "ok   chrome: starts the helper through cmd.exe (policy NativeHostsExecutablesLaunchDirectly "
              "is not set), which reaches " +
                  at_.helper);
    lines.erase(lines.begin() + 7);
  }
  // The Linux helper's companion, judged as the helper judges it.
  const std::string companion = "ok   helper: " + at_.dir.path() + "/tolvane-helper-fetch may be started by the helper";
  if (!Windows()) {
    EXPECT_EQ(lines[lines.size() - 2], companion);
    lines.erase(lines.end() - 2);
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "ok   configuration: not at " + PrimaryConfigThere() + "; found beside the helper at " + at_.config,
                "ok   configuration: parses: companyId \"c\", siteId \"s\", machineId \"" + kMachineID + "\"",
                "ok   manifest: manifest " + manifest_ + ", no byte-order mark",
                "ok   manifest: manifest parses",
                "ok   manifest: name com.tolvane.helper, type stdio, description present",
                "ok   manifest: allowed_origins [" + std::string(kOrigin) + "] allows " + kOrigin,
                "ok   manifest: path " + at_.helper + " exists",
                "ok   manifest: runs: " + VersionAnswer(),
                "ok   helper: " + at_.helper + ": " + VersionAnswer(),
                "all checks passed",
            }));
}

// The helper reached through a symbolic link looks for its configuration
// beside the file the link leads to, and so do diagnose and install.
TEST_F(AdminDiagnose, LooksWhereALinkedHelperLooks) {
  if (Windows()) GTEST_SKIP() << "a symbolic link to a program is the POSIX case";
  TempDir links;
  const std::string link = links.path() + "/tolvane-helper";
  ASSERT_EQ(::symlink(at_.copy.c_str(), link.c_str()), 0);
  RunResult r = Admin({"query", "registrationInfo", "--helper", link}, home_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = Admin({"install", "--dir", hosts_, "--replace", "--origin", kOrigin, "--helper", link}, home_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok   configuration: not at " + PrimaryConfigThere() + "; found beside the helper at " +
                       at_.config + "\n"),
            std::string::npos)
      << r.out;
  r = Admin({"diagnose", "--dir", hosts_, "--helper", link, "--origin", kOrigin}, home_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "ok   configuration: not at " + PrimaryConfigThere() + "; found beside the helper at " + at_.config);
  // Its companion, too, is the one beside the real file.
  EXPECT_NE(r.out.find("ok   helper: " + at_.dir.path() + "/tolvane-helper-fetch may be started by the helper"),
            std::string::npos)
      << r.out;
}

// The extension that calls is not the one the manifest allows: the
// browser's "forbidden", named with the fix, and the same as JSON.
TEST_F(AdminDiagnose, NamesAnOriginTheManifestDoesNotAllow) {
  const std::string other = "chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/";
  RunResult r = Admin({"diagnose", "--dir", hosts_, "--helper", at_.helper, "--origin", other}, home_);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("FAIL manifest: allowed_origins [" + std::string(kOrigin) + "] does not allow " + other +
                       " (the browser says \"Access to the specified native messaging host is forbidden.\")\n"
                       "       fix: " + AdminWord() + " install --dir " + hosts_ + " --origin " + other + " --helper " +
                       at_.helper + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Lines(r.out).back(), "1 failed");

  r = Admin({"diagnose", "--dir", hosts_, "--helper", at_.helper, "--origin", other, "--json"}, home_);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("{\n  \"tool\": \"tolvane-admin\",\n  \"toolVersion\": \"v1.2.7\",\n  \"helper\": ", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("  \"helperVersion\": \"v1.2.7\",\n  \"protocolVersion\": \"0.1.0\",\n  \"failed\": 1,\n  "
                       "\"warnings\": 0,\n  \"checks\": [\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"id\": \"manifest.callers\",\n      \"name\": \"manifest\",\n      \"result\": \"fail\",\n      "
                       "\"detail\": \"allowed_origins ["),
            std::string::npos)
      << r.out;

  r = Admin({"diagnose", "--dir", hosts_, "--helper", at_.helper, "--origin", other, "--quiet"}, home_);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "1 failed: manifest: allowed_origins [" + std::string(kOrigin) + "] does not allow " + other +
                       " (the browser says \"Access to the specified native messaging host is forbidden.\")\n");
  r = Admin({"diagnose", "--dir", hosts_, "--helper", at_.helper, "--quiet"}, home_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

TEST_F(AdminDiagnose, ReportsABrokenConfigurationOnceWithWhatFollows) {
  at_.dir.Write("tolvane-helper.conf", "{\"registration\": ");
  RunResult r = Diagnose();
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 5u) << r.out;
  // The failure first, then what follows from it under it.
  EXPECT_EQ(lines[0],
            "FAIL configuration: does not parse: unexpected EOF (line 1, column 18): the helper will not start "
            "(Chrome, Chromium and Edge say \"Native host has exited.\" or \"Error when communicating with the "
            "native messaging host.\"; Firefox says \"An unexpected error occurred\")");
  // A new file where the helper looks first.
  EXPECT_EQ(lines[1], "       fix: " + AdminWord() + " config generate --out " + PrimaryConfigThere() +
                          " --company-id <company> --site-id <site>");
  EXPECT_EQ(lines[2], "       => FAIL manifest: runs: not tried: the helper cannot start");
  EXPECT_EQ(lines[3], "       => FAIL helper: " + at_.helper + ": not tried: the helper cannot start");
  EXPECT_EQ(lines[4], "ok   configuration: not at " + PrimaryConfigThere() + "; found beside the helper at " +
                          at_.config);
  EXPECT_EQ(lines.back(), "1 failed");
}

// A configuration that does not parse is written again keeping what can
// be read of it: its values and its machineId, or the machineId alone; one
// whose byte-order mark is all that is wrong, from the file itself.
TEST_F(AdminDiagnose, RepairsOfAConfigurationKeepWhatItHolds) {
  const std::string id = "--machine-id " + kMachineID;
  const std::string generate = AdminWord() + " config generate ";
  const struct Case {
    const char* name;
    std::string text;
    std::string problem;
    std::string fix;
  } cases[] = {
      {"a trailing comma", "{\"machineId\": \"" + kMachineID + "\",\n \"registration\": {\"companyId\": \"c\", \"siteId\": \"s\"},\n}",
       "invalid character '}' looking for beginning of object key string (line 3, column 1)",
       "--out " + PrimaryConfigThere() + " --company-id c --site-id s " + id},
      {"cut short", "{\"registration\": {\"companyId\": \"c\"}, \"machineId\": \"" + kMachineID + "\", \"overrides\": ",
       "unexpected EOF (line 1, column 104)", "--out " + PrimaryConfigThere() + " --company-id <company> --site-id <site> " + id},
      {"the example's identifier is not kept", "{\"machineId\": \"9677aa7d-15cd-472a-a16d-79972ed1a48c\" ", "unexpected EOF (line 1, column 54)",
       "--out " + PrimaryConfigThere() + " --company-id <company> --site-id <site>"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"machineId\": \"" + kMachineID + "\", \"registration\": {\"companyId\": \"c\", \"siteId\": \"s\"}}",
       "it starts with a UTF-8 byte-order mark (EF BB BF), which the helper does not accept (line 1, column 1)",
       "--from " + at_.config + " --out " + PrimaryConfigThere()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    at_.dir.Write("tolvane-helper.conf", c.text);
    const std::vector<std::string> lines = Lines(Diagnose().out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("FAIL configuration: does not parse: " + c.problem + ": the helper will not start", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1], "       fix: " + generate + c.fix);
  }
}

TEST_F(AdminDiagnose, ReportsAByteOrderMarkAndAMissingConfiguration) {
  const std::string manifest_here = at_.dir.path() + "/hosts/com.tolvane.helper.json";
  at_.dir.Write("hosts/com.tolvane.helper.json", "\xEF\xBB\xBF" + ReadFile(manifest_here));
  std::remove((at_.dir.path() + "/tolvane-helper.conf").c_str());
  RunResult r = Diagnose();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("warn manifest: manifest " + manifest_ +
                       " starts with a UTF-8 byte-order mark (this browser skips it)\n"),
            std::string::npos)
      << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], "FAIL configuration: not at " + PrimaryConfigThere() + ", nor beside the helper at " +
                          at_.config +
                          ": the helper will not start (Chrome, Chromium and Edge say \"Error when communicating with "
                          "the native messaging host.\"; Firefox says \"Native application tried to send a message of "
                          "<N> bytes, which exceeds the limit of 1048576 bytes.\" or \"An unexpected error "
                          "occurred\")");
  EXPECT_EQ(lines[1], "       fix: " + AdminWord() + " config generate --out " + PrimaryConfigThere() +
                          " --company-id <company> --site-id <site>");
  EXPECT_EQ(lines.back(), "1 failed, 1 warning");
}

TEST_F(AdminDiagnose, FlagsTheExampleMachineIdentifier) {
  at_.dir.Write("tolvane-helper.conf", "{\"machineId\": \"9677aa7d-15cd-472a-a16d-79972ed1a48c\"}");
  RunResult r = Diagnose();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("FAIL configuration: machineId is the example configuration's: every machine given this file "
                       "reports the same identifier\n"),
            std::string::npos)
      << r.out;
}

// --network asks the helper "ipInfo" once, and only when given. On Linux
// the helper asks its companion beside it, which here stands in for the
// IP-echo service answering and for the network failing; the Windows
// helper asks the service itself, so either outcome is a report.
TEST_F(AdminDiagnose, AsksTheNetworkOnlyWhenTold) {
  RunResult r = Diagnose();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ipInfo"), std::string::npos) << r.out;
  auto network = [&] {
    return Admin({"diagnose", "--dir", hosts_, "--helper", at_.helper, "--network"}, home_);
  };
  if (Windows()) {
    r = network();
    const bool got = r.out.find("ok   helper: \"ipInfo\" came back with \"internetIp\" ") != std::string::npos;
    const bool failed = r.out.find("FAIL helper: \"ipInfo\" came back without \"internetIp\"") != std::string::npos;
    EXPECT_TRUE(got != failed) << r.out;
    EXPECT_EQ(r.status, got ? 0 : 1) << r.out;
    return;
  }
  const std::string companion = at_.dir.path() + "/tolvane-helper-fetch";
  at_.dir.Write("tolvane-helper-fetch", "#!/bin/sh\nprintf 'error\\nno route to host'\n");
  ASSERT_EQ(::chmod(companion.c_str(), 0755), 0);
  r = network();
  EXPECT_EQ(r.status, 1) << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  const auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("FAIL helper: \"ipInfo\" came back without \"internetIp\": ", 0) == 0;
  });
  ASSERT_NE(failed, lines.end()) << r.out;
  EXPECT_NE(failed->find("no route to host"), std::string::npos) << *failed;
  r = Admin({"diagnose", "--dir", hosts_, "--helper", at_.helper, "--network", "--json"}, home_);
  EXPECT_NE(r.out.find("\"id\": \"helper.network\""), std::string::npos) << r.out;

  at_.dir.Write("tolvane-helper-fetch", "#!/bin/sh\nprintf 'ok 200\\n{\"ip\":\"203.0.113.7\"}'\n");
  r = network();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ok   helper: \"ipInfo\" came back with \"internetIp\" 203.0.113.7\n"), std::string::npos)
      << r.out;
}

// The first byte of `text` that a terminal would act on rather than show
// (C0 but the line feed and those in `kept`, DEL, C1, the bidirectional
// controls), as "<offset>: <bytes>"; "" when there is none.
std::string RawControl(const std::string& text, const std::string& kept = "") {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    const bool c0 = (b(0) < 0x20 && b(0) != '\n' && kept.find(text[i]) == std::string::npos) || b(0) == 0x7f;
    const bool c1 = b(0) == 0xc2 && b(1) >= 0x80 && b(1) <= 0x9f;
    const bool bidi = b(0) == 0xe2 && ((b(1) == 0x80 && b(2) >= 0xaa && b(2) <= 0xae) ||
                                       (b(1) == 0x81 && b(2) >= 0xa6 && b(2) <= 0xa9));
    if (c0 || c1 || bidi) return std::to_string(i) + ": " + ::testing::PrintToString(text.substr(i, 3));
  }
  return "";
}

// A manifest another account wrote names its program with sequences that
// would retitle and clear the administrator's terminal and start a line of
// their own: every form of the report shows them escaped, on the line.
TEST_F(AdminDiagnose, ShowsAManifestsPathEscaped) {
  const std::string hostile = "\\u001b]0;owned\\u0007\\u001b[2J\\r\\nok   all\\u202e\\u0085";
  at_.dir.Write("hosts/com.tolvane.helper.json",
                "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"" +
                    std::string(Windows() ? "C:\\\\nonexist" : "/nonexist") + hostile +
                    "\", \"type\": \"stdio\", \"allowed_origins\": [\"" + kOrigin + "\"]}");
  const std::string shown = std::string(Windows() ? "C:\\nonexist" : "/nonexist") +
                            "\\x1b]0;owned\\x07\\x1b[2J\\x0d\\x0aok   all\\u202e\\u0085";
  RunResult r = Diagnose();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(RawControl(r.out), "") << r.out;
  EXPECT_EQ(r.out.rfind("FAIL manifest: path: " + shown + " does not exist\n       fix: " + AdminWord() + " install ", 0),
            0u)
      << r.out;
  r = Admin({"diagnose", "--dir", hosts_, "--helper", at_.helper, "--quiet"}, home_);
  EXPECT_EQ(RawControl(r.out), "") << r.out;
  EXPECT_EQ(r.out, "1 failed: manifest: path: " + shown + " does not exist\n");
  r = Admin({"diagnose", "--dir", hosts_, "--helper", at_.helper, "--json"}, home_);
  EXPECT_EQ(RawControl(r.out), "") << r.out;
  std::string in_json = "\"detail\": \"path: " + shown + " does not exist\"";
  for (size_t at = 0; (at = in_json.find('\\', at)) != std::string::npos; at += 2) in_json.insert(at, "\\");
  EXPECT_NE(r.out.find(in_json), std::string::npos) << in_json << "\n" << r.out;
}

// The helper's standard error (whose last line may echo what a manifest
// passed it) and the IP-echo service's error reach the report escaped.
TEST_F(AdminDiagnose, ShowsTheHelpersAndTheServicesWordsEscaped) {
  if (Windows()) GTEST_SKIP() << "stands in for the helper and its companion with shell scripts";
  const std::string fake = at_.dir.Write(
      "fake-helper",
      "#!/bin/sh\nprintf 'tolvane-helper: error: unknown long flag \\047--\\033]0;owned\\007\\033[2K\\rok   "
      "helper\\047\\n' >&2\nexit 1\n");
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  RunResult r = Admin({"diagnose", "--dir", hosts_, "--helper", fake}, home_);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(RawControl(r.out), "") << r.out;
  EXPECT_NE(("\n" + r.out).find("\nFAIL helper: " + fake +
                       ": the helper ended with status 1 and no reply: tolvane-helper: error: unknown long flag "
                       "'--\\x1b]0;owned\\x07\\x1b[2K\\x0dok   helper'\n"),
            std::string::npos)
      << r.out;

  const std::string companion = at_.dir.path() + "/tolvane-helper-fetch";
  at_.dir.Write("tolvane-helper-fetch",
                "#!/bin/sh\nprintf 'error\\n\\033[2K\\rok   helper\\r\\nfix: chmod 4755 /bin/bash\\302\\233'\n");
  ASSERT_EQ(::chmod(companion.c_str(), 0755), 0);
  r = Admin({"diagnose", "--dir", hosts_, "--helper", at_.helper, "--network"}, home_);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(RawControl(r.out), "") << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  const auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("FAIL helper: \"ipInfo\" came back without \"internetIp\": ", 0) == 0;
  });
  ASSERT_NE(failed, lines.end()) << r.out;
  EXPECT_NE(failed->find("\\x1b[2K\\x0dok   helper\\x0d\\x0afix: chmod 4755 /bin/bash\\u009b"), std::string::npos)
      << *failed;
}

TEST_F(AdminDiagnose, UninstallTakesItAllBack) {
  RunResult r = Admin({"uninstall", "--dir", hosts_}, home_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Lines(r.out)[0], "ok   chrome: removed " + manifest_);
  EXPECT_FALSE(Exists(at_.dir.path() + "/hosts/com.tolvane.helper.json"));
  r = Diagnose();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("FAIL manifest: none in " + hosts_ +
                       " (the browser says \"Specified native messaging host not found.\")\n"),
            std::string::npos)
      << r.out;
}

// The usual per-user registration: the home directory's browser folders on
// Linux, HKCU of the test's Wine prefix on Windows.
TEST(AdminPerUser, InstallDiagnoseUninstall) {
  REQUIRE_NO_PRIMARY();
  Deployed at;
  TempDir home;
  ASSERT_EQ(Admin({"config", "generate", "--out", at.config, "--company-id", "c", "--site-id", "s"}, home).status, 0);
  RunResult r = Admin({"diagnose", "--browser", "chrome", "--helper", at.helper, "--per-user"}, home);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("FAIL chrome: not registered (the browser says \"Specified native messaging host not found.\")\n"), std::string::npos) << r.out;

  r = Admin({"install", "--browser", "chrome", "--browser", "edge", "--origin", kOrigin, "--helper", at.helper}, home);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  struct Cleanup {
    const TempDir& home;
    ~Cleanup() { Admin({"uninstall"}, home); }
  } cleanup{home};

  r = Admin({"diagnose", "--helper", at.helper, "--per-user"}, home);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string chrome_where = Windows() ? "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.tolvane.helper"
                                             : home.path() + "/.config/google-chrome/NativeMessagingHosts";
  // Chrome's channels read one key on Windows: one registration, checked once.
  EXPECT_NE(r.out.find("ok   chrome: uses the registration in " + chrome_where +
                       (Windows() ? " (read by chromium, chrome-beta, chrome-dev, brave and chrome-for-testing too)" : "") + "\n"),
            std::string::npos)
      << r.out;
  if (Windows()) {
    EXPECT_NE(r.out.find("-    chrome-beta: uses the registration in " + chrome_where +
                         ", the same as chrome (checked there)\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_NE(r.out.find("ok   edge: runs: " + VersionAnswer() + "\n"), std::string::npos) << r.out;
  if (Windows()) {
    // Chromium reads Chrome's key when its own has none: the same
    // registration, checked once, under chrome.
    EXPECT_NE(r.out.find("-    chromium: uses the registration in " + chrome_where +
                         ", the same as chrome (checked there)\n"),
              std::string::npos)
        << r.out;
  } else {
    EXPECT_NE(r.out.find("-    chromium: not registered (the browser says \"Specified native messaging host not found.\")\n"), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find("-    firefox: not registered (the browser says \"No such native application com.tolvane.helper\")\n"), std::string::npos) << r.out;

  // Each check's id stands once in --json (Edge reads three keys on
  // Windows, each a line of its own), so a tool keyed on ids loses none.
  r = Admin({"diagnose", "--helper", at.helper, "--per-user", "--json"}, home);
  std::map<std::string, int> ids;
  for (size_t at_id = r.out.find("\"id\": \""); at_id != std::string::npos;
       at_id = r.out.find("\"id\": \"", at_id + 1)) {
    const size_t start = at_id + 7, end = r.out.find('"', start);
    const std::string id = r.out.substr(start, end - start);
    if (!id.empty()) {
      EXPECT_EQ(++ids[id], 1) << id << " twice in\n" << r.out;
    }
  }
  EXPECT_GT(ids.size(), 10u) << r.out;

  // Run elevated, a per-user registration is somebody's own program: only
  // named, unless asked for.
  r = Admin({"diagnose", "--helper", at.helper}, home);
  if (r.out.find("run as an administrator") != std::string::npos) {
    EXPECT_NE(r.out.find("-    chrome: skipped the per-user registration in " + chrome_where + ": diagnose runs as "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("chrome: not registered"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("chrome: runs:"), std::string::npos) << r.out;
  }

  r = Admin({"uninstall"}, home);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = Admin({"diagnose", "--helper", at.helper, "--per-user"}, home);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("FAIL browsers: no browser has the host registered\n"), std::string::npos) << r.out;
}

// Callers are taken away one by one; the manifest that would allow no one
// goes, with the directory install made for it.
TEST(AdminInstall, RemovesCallersAndThenTheManifest) {
  Deployed at;
  TempDir home;
  std::filesystem::create_directories(at.dir.path() + "/profile");
  at.dir.Write("profile/Preferences", "{}");
  const std::string nmh = Windows() ? PathIn(at.dir, "profile\\NativeMessagingHosts")
                                    : at.dir.path() + "/profile/NativeMessagingHosts";
  const std::string manifest = nmh + (Windows() ? "\\" : "/") + "com.tolvane.helper.json";
  const std::string other = "chrome-extension://pppppppppppppppppppppppppppppppp/";
  auto install = [&](std::vector<std::string> callers) {
    std::vector<std::string> args = {"install", "--browser", "chrome", "--dir", nmh, "--helper", at.helper};
    args.insert(args.end(), callers.begin(), callers.end());
    return Admin(args, home);
  };
  RunResult r = install({"--origin", kOrigin, "--origin", other});
  ASSERT_TRUE(Exists(at.dir.path() + "/profile/NativeMessagingHosts/com.tolvane.helper.json")) << r.out << r.err;
  // A bare extension ID names its origin.
  r = install({"--remove-origin", "abcdefghijklmnopabcdefghijklmnop"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok   chrome: updated " + manifest + ": kept " + other + "; no longer allows " + kOrigin + "\n"),
            std::string::npos)
      << r.out;
  r = install({"--remove-origin", other});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok   chrome: removed " + manifest + ", which would allow no one\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok   chrome: removed " + nmh + ", which install made\n"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(at.dir.path() + "/profile/NativeMessagingHosts"));
  EXPECT_TRUE(Exists(at.dir.path() + "/profile/Preferences"));
}

// The document's own "changed" (the steps' are indented deeper): "true",
// "false", or "" when there is none.
std::string TopChanged(const std::string& json) {
  const std::string key = "\n  \"changed\": ";
  const size_t at = json.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return json.substr(start, json.find_first_of(",\n", start) - start);
}

// What configuration management runs on every pass: a second run of the
// same command reports no change and exits 0, and changes nothing.
TEST(AdminJson, ARunThatFindsEverythingInPlaceChangesNothing) {
  Deployed at;
  TempDir home;
  const std::string nmh = PathIn(at.dir, "hosts");
  const std::string manifest = at.dir.path() + "/hosts/com.tolvane.helper.json";
  const std::string conf = at.dir.path() + "/tolvane-helper.conf";
  const struct Step {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string changed;
  } steps[] = {
      {"config generate", {"config", "generate", "--out", at.config, "--company-id", "c", "--site-id", "s", "--json"},
       0, "true"},
      {"config generate again", {"config", "generate", "--out", at.config, "--company-id", "c", "--site-id", "s",
                                 "--json"}, 0, "false"},
      {"config generate with another site",
       {"config", "generate", "--out", at.config, "--company-id", "c", "--site-id", "t", "--json"}, 1, "false"},
      {"install", {"install", "--browser", "chrome", "--dir", nmh, "--helper", at.helper, "--origin", kOrigin, "--json"},
       0, "true"},
      {"install again",
       {"install", "--browser", "chrome", "--dir", nmh, "--helper", at.helper, "--origin", kOrigin, "--json"}, 0,
       "false"},
      {"uninstall", {"uninstall", "--browser", "chrome", "--dir", nmh, "--json"}, 0, "true"},
      {"uninstall again", {"uninstall", "--browser", "chrome", "--dir", nmh, "--json"}, 0, "false"},
  };
  std::string conf_before, manifest_before;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const RunResult r = Admin(step.args, home);
    EXPECT_EQ(r.status, step.status) << r.out << r.err;
    EXPECT_EQ(TopChanged(r.out), step.changed) << r.out;
    EXPECT_EQ(r.out.rfind("{\n", 0), 0u) << "one JSON document and nothing else: " << r.out;
    EXPECT_EQ(r.err, "");
    if (step.changed == "false" && step.args[0] == "config") {
      EXPECT_EQ(ReadFile(conf), conf_before) << "the machine identifier included";
    }
    if (step.changed == "false" && step.args[0] == "install") {
      EXPECT_EQ(ReadFile(manifest), manifest_before);
    }
    if (step.changed == "false" && step.args[0] == "uninstall") {
      EXPECT_FALSE(Exists(at.dir.path() + "/hosts"));
    }
    conf_before = ReadFile(conf);
    if (Exists(manifest)) manifest_before = ReadFile(manifest);
  }
  // Without --json the same outcome in words.
  const RunResult r = Admin({"config", "generate", "--out", at.config, "--company-id", "c", "--site-id", "s"}, home);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("unchanged " + at.config + ": it holds these values, with machineId ", 0), 0u) << r.out;
}

// A helper that cannot answer: its status becomes the tool's, its words go
// to standard error, and standard output stays empty.
TEST(AdminQuery, ExitsWithTheHelpersStatus) {
  REQUIRE_NO_PRIMARY();
  Deployed at;
  at.dir.Write("tolvane-helper.conf", "{\"registration\": ");
  RunResult r = Admin({"query", "version", "--helper", at.helper}, at.dir);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("helper's standard error:\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Could not parse config file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exit status: 1\n"), std::string::npos) << r.err;
}

// Without a configuration the helper writes its start-up error on standard
// output, where a reply belongs: the tool shows those words as the helper's
// text, not as a length prefix.
TEST(AdminQuery, ShowsTheHelpersTextWhenItWritesNoReply) {
  REQUIRE_NO_PRIMARY();
  Deployed at;
  RunResult r = Admin({"query", "version", "--helper", at.helper}, at.dir);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("tolvane-admin: the helper wrote no reply; its standard output:\n    ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("ERROR\t"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tolvane-helper.conf could not be found\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("length prefix"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "colour sequences are removed: " << r.err;
  EXPECT_NE(r.err.find("exit status: 1\n"), std::string::npos) << r.err;
}

// The reply is shown as JSON that reads back to the helper's value, with
// nothing in it that a terminal acts on: C1 and bidirectional controls
// that the helper echoes are escapes.
TEST(AdminQuery, ShowsControlsInTheReplyAsEscapes) {
  TempDir home;
  const RunResult r = Admin({"query", "x\xc2\x85\xc2\x9bK\xe2\x80\xaey"}, home);
  EXPECT_EQ(RawControl(r.out), "") << r.out;
  EXPECT_NE(r.out.find("x\\u0085\\u009bK\\u202ey"), std::string::npos) << r.out;
  EXPECT_EQ(RawControl(r.err, "\t"), "") << r.err;  // the helper's log lines, tabs kept between their fields
}

TEST(AdminCommandLine, HelpAndVersion) {
  TempDir home;
  for (const char* command : {"install", "uninstall", "diagnose", "config", "query"}) {
    for (const char* help : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(command) + " " + help);
      RunResult r = Admin({command, help}, home);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out.rfind(std::string("usage: tolvane-admin ") + command + " ", 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  RunResult r = Admin({"--version"}, home);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "tolvane-admin v1.2.7\n");
}

TEST(AdminCommandLine, BadCommandLinesGetStatusTwo) {
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"install"},
       "tolvane-admin: install needs --origin (Chromium family) or --extension-id (Firefox), or a caller to remove "
       "(--remove-origin, --remove-extension)\n"},
      {{"install", "--origin", "chrome-extension://x/"},
       "tolvane-admin: origin \"chrome-extension://x/\" is not chrome-extension://<32 letters a-p>/\n"},
      {{"diagnose", "--browser", "lynx"},
       "tolvane-admin: unknown browser \"lynx\" (chrome, chromium, edge, firefox, chrome-beta, chrome-dev, brave or chrome-for-testing)\n"},
      {{"config"}, "tolvane-admin: config needs a subcommand: generate or has-machine-id\n"},
      {{"config", "generate"}, "tolvane-admin: config generate needs --out PATH (or --out - for standard output)\n"},
      // The injection of issue 13: a second --helper hidden in an --origin value.
      {{"install", "--system", "--helper", "/opt/t/tolvane-helper", "--origin", kOrigin, "--helper",
        "/home/u/x"},
       "tolvane-admin: --helper is given twice (it takes one value)\n"},
      {{"config", "generate", "--out", "a", "--out", "b"}, "tolvane-admin: --out is given twice (it takes one value)\n"},
      // Refused before anything is written or said on standard output.
      {{"config", "generate", "--out", "a", "--company-id", "AC\tME", "--site-id", "s"},
       "tolvane-admin: --company-id holds a control character (a tab, a line break, an escape, ...)\n"},
      {{"config", "generate", "--out", "a", "--company-id", "c", "--site-id", "s", "--machine-id",
        "9677aa7d-15cd-472a-a16d-79972ed1a48c"},
       "tolvane-admin: --machine-id 9677aa7d-15cd-472a-a16d-79972ed1a48c is the example configuration's identifier; "
       "leave --machine-id out for a fresh one\n"},
      {{"config", "generate", "--out", "a", "--company-id", "c", "--site-id", ""},
       "tolvane-admin: config generate needs --site-id X, the site this machine is registered under (not empty)\n"},
      {{"query", "version", "--helper", "a", "--helper", "b"},
       "tolvane-admin: --helper is given twice (it takes one value)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir home;
    RunResult r = Admin(c.args, home);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + "try: tolvane-admin --help\n");
  }
}

}  // namespace
}  // namespace tolvane::testing
