#include "internal/diagnosis/finding.h"

#include <gtest/gtest.h>

namespace tolvane::diagnosis {
namespace {

// What is the account's own is put in words that fit every account; a
// login name is a word other text holds too, and stays.
TEST(OfAccount, SharesTheDetailWithoutWhatIsTheAccountsOwn) {
  const struct Case {
    browsers::Account account;
    std::string detail;
    std::string shared;
  } cases[] = {
      {{"bob (uid 1001)", "bob", "/home/bob", "/home", ""},
       "per-user registration in /home/bob/.config/x.json shadows /etc/x.json: bob's path",
       "per-user registration in ~/.config/x.json shadows /etc/x.json: bob's path"},
      {{"S-1-5-21-1-1001 (C:\\Users\\bob)", "S-1-5-21-1-1001", "C:\\Users\\bob", "S-1-5-21-1-1001", ""},
       "registered in HKU\\S-1-5-21-1-1001\\Software\\x, manifest C:\\Users\\bob\\x.json",
       "registered in HKU\\<SID>\\Software\\x, manifest ~\\x.json"},
      {{"root (uid 0)", "root", "/", "/", ""}, "in /etc/x.json", "in /etc/x.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    const Finding f = OfAccount(c.account, Finding(Severity::Fail, "chrome", c.detail));
    EXPECT_EQ(f.shared_detail, c.shared);
    EXPECT_EQ(f.detail, c.detail);
    EXPECT_EQ(f.account, c.account.user);
    EXPECT_EQ(f.account_name, c.account.name);
  }
}

TEST(Cause, EachBrowserErrorHasItsClass) {
  const struct Case {
    browsers::BrowserError error;
    const char* name;
  } cases[] = {
      {browsers::BrowserError::NotFound, "not-found"},
      {browsers::BrowserError::Forbidden, "forbidden"},
      {browsers::BrowserError::Disabled, "disabled"},
      {browsers::BrowserError::Exited, "exited"},
      {browsers::BrowserError::Communicating, "communication"},
      {browsers::BrowserError::FailedToStart, "failed-to-start"},
  };
  for (const Case& c : cases) EXPECT_EQ(CauseName(CauseOf(c.error)), c.name);
  EXPECT_EQ(CauseName(Cause::None), "none");
}

// The findings a check adds get its browser and path, where they name none;
// those it had before keep theirs.
TEST(AboutThese, TagsWhatTheCheckAdded) {
  std::vector<Finding> found = {Finding(Severity::Ok, "configuration", "found")};
  {
    const AboutThese about(&found, "chrome", "/etc/m.json");
    found.emplace_back(Severity::Fail, "chrome", "manifest does not parse");
    found.emplace_back(Severity::Ok, "chrome", "runs");
    found.back().path = "/usr/lib/helper";
  }
  EXPECT_EQ(found[0].browser, "");
  EXPECT_EQ(found[0].path, "");
  EXPECT_EQ(found[1].browser, "chrome");
  EXPECT_EQ(found[1].path, "/etc/m.json");
  EXPECT_EQ(found[2].path, "/usr/lib/helper");
}

}  // namespace
}  // namespace tolvane::diagnosis
