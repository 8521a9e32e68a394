#include "cmd/admin/fixes.h"

#include <gtest/gtest.h>

namespace tolvane::admin {
namespace {

TEST(ShellWord, QuotesOnlyWhatCmdWouldChange) {
  const struct Case {
    std::string word, quoted;
  } cases[] = {
      {"C:\\ProgramData\\Tolvane\\tolvane-helper\\tolvane-helper.conf",
       "C:\\ProgramData\\Tolvane\\tolvane-helper\\tolvane-helper.conf"},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},
      {"C:\\Program Files\\Tolvane", "\"C:\\Program Files\\Tolvane\""},
      {"ACME & Co", "\"ACME & Co\""},
      {"%PATH%", "\"%PATH%\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellWord(c.word), c.quoted) << c.word;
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

}  // namespace
}  // namespace tolvane::admin
