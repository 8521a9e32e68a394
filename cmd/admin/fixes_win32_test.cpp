#include "cmd/admin/fixes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "cmd/admin/admin_testing.h"
#include "cmd/admin/diagnose.h"
#include "shared/json/json.h"

namespace tolvane::admin {
namespace {

using testutil::TempDir;

// The manifest path of the report: Windows makes it C:\other\helper.exe,
// and a quote in it once ended the word so that cmd.exe ran the echo.
const char kInjecting[] = "C:\\other\\x\" & echo INJECTED & \"\\..\\helper.exe";

TEST(ShellWord, QuotesOnlyWhatCmdWouldChangeAndRefusesWhatItCannotBeGiven) {
  const struct Case {
    std::string word;
    std::optional<std::string> quoted;
  } cases[] = {
      {"C:\\ProgramData\\Tolvane\\tolvane-helper\\tolvane-helper.conf",
       "C:\\ProgramData\\Tolvane\\tolvane-helper\\tolvane-helper.conf"},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},
      {"C:\\Users\\Jos\xc3\xa9", "C:\\Users\\Jos\xc3\xa9"},
      {"C:\\Program Files\\Tolvane", "\"C:\\Program Files\\Tolvane\""},
      {"ACME & Co", "\"ACME & Co\""},
      {"C:\\a^b", "\"C:\\a^b\""},
      {"C:\\Program Files (x86)", "\"C:\\Program Files (x86)\""},
      {"a;b,c=d", "\"a;b,c=d\""},
      // The C runtime would read the closing quote as escaped.
      {"C:\\a b\\", "\"C:\\a b\\\\\""},
      {"", "\"\""},
      // %VAR% expands inside double quotes, and %% is no escape on a
      // command line; !VAR! expands where delayed expansion is on.
      {"%PATH%", std::nullopt},
      {"C:\\%HOMEPATH%", std::nullopt},
      {"100%", std::nullopt},
      {"C:\\Hi!", std::nullopt},
      {kInjecting, std::nullopt},
      {"a\"b", std::nullopt},
      {"a\r\nb", std::nullopt},
      {"a\tb", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellWord(c.word), c.quoted) << c.word;
}

TEST(PathWord, GivesOnlyFullCanonicalPaths) {
  const struct Case {
    std::string path;
    std::optional<std::string> word;
  } cases[] = {
      {"C:\\ProgramData\\Tolvane", "C:\\ProgramData\\Tolvane"},
      {"C:\\Program Files\\Tolvane\\tolvane-helper.exe", "\"C:\\Program Files\\Tolvane\\tolvane-helper.exe\""},
      {"C:\\", "C:\\"},
      {"\\\\server\\share\\a b", "\"\\\\server\\share\\a b\""},
      {"C:\\a & b", "\"C:\\a & b\""},
      // What Windows makes whole names another file.
      {"C:\\a\\..\\b", std::nullopt},
      {"C:\\a\\.\\b", std::nullopt},
      {"C:\\a.", std::nullopt},
      {"C:\\a.\\b", std::nullopt},
      {"C:\\a \\b", std::nullopt},
      {"C:\\a\\", std::nullopt},
      {"C:\\a\\\\b", std::nullopt},
      {"C:/a", std::nullopt},
      {"a\\b", std::nullopt},
      {"C:a", std::nullopt},
      {"", std::nullopt},
      {"C:\\a*", std::nullopt},
      {"\\\\?\\C:\\a", std::nullopt},
      {"\\\\.\\C:\\a", std::nullopt},
      {"C:\\a:stream", std::nullopt},
      {kInjecting, std::nullopt},
      {"C:\\%HOMEPATH%", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PathWord(c.path), c.word) << c.path;
}

// Access is changed with icacls and the well-known SIDs, so that the
// commands work in every language; the installer, not a list, keeps the
// callers.
TEST(Fixes, AreIcaclsCommandsWithWellKnownSids) {
  EXPECT_EQ(FixForeignOwner({"C:\\a", "C:\\a\\b"}),
            "icacls C:\\a /setowner *S-1-5-32-544 && icacls C:\\a\\b /setowner *S-1-5-32-544");
  EXPECT_EQ(FixClosedToOthers({"C:\\a"}), "icacls C:\\a /grant *S-1-5-32-545:RX");
  EXPECT_EQ(FixNotExecutable("C:\\a\\tolvane-helper.exe"), "");
  EXPECT_EQ(PackageCallerFix("C:\\Program Files\\Tolvane\\tolvane-helper\\tolvane-helper.exe", "a@b.c"), "");
  EXPECT_EQ(FixPolicyAllowHost("HKLM\\Software\\Policies\\Google\\Chrome"),
            "reg add HKLM\\Software\\Policies\\Google\\Chrome\\NativeMessagingAllowlist /v 1 /t REG_SZ /d "
            "com.tolvane.helper /f /reg:64");
}

// A path with no exact word gets words, for every path a fix names: not a
// command that does part of the work.
TEST(Fixes, AreWordsWhereAPathHasNoExactWord) {
  for (const std::string& fix :
       {FixForeignOwner({"C:\\a", kInjecting}), FixClosedToOthers({"C:\\%HOMEPATH%"}),
        FixOpenToOthers({"C:\\a\\..\\b"}), FixLogFile("C:\\x\"y"), FixPolicyAllowHost("HKCU\\%x%")}) {
    EXPECT_THAT(fix, ::testing::HasSubstr(" by hand")) << fix;
    EXPECT_THAT(fix, ::testing::HasSubstr("; no command is printed")) << fix;
    EXPECT_EQ(fix.find("icacls"), std::string::npos) << fix;
    EXPECT_EQ(fix.find("reg add"), std::string::npos) << fix;
  }
}

// diagnose's own fixes for the report's manifest: the helper it names
// exists once Windows has made the path whole, and a fix that registers the
// manifest again would name it with --helper.
TEST(Fixes, NameNoPathOfAManifestThatIsNotItsOwnFullPath) {
  TempDir tmp;
  tmp.Write("helper.exe", "");
  const std::string named = tmp.PathOf("x\" & echo INJECTED & \"\\..\\helper.exe");
  std::string quoted;
  json::AppendString(&quoted, named);
  const std::string manifest =
      tmp.Write("m.json", "{\"name\": \"com.other\", \"description\": \"d\", \"path\": " + quoted +
                              ", \"type\": \"stdio\", \"allowed_origins\": [\"" +
                              "chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"]}");
  const std::vector<Line> lines = CheckManifest("m", manifest, browsers::Family::Chromium);
  bool failed = false;
  for (const Line& l : lines) {
    failed = failed || l.mark == Mark::Fail;
    EXPECT_EQ(l.fix.find("INJECTED"), std::string::npos) << l.fix;
  }
  EXPECT_TRUE(failed) << "no line fails for the name com.other";
}

}  // namespace
}  // namespace tolvane::admin
