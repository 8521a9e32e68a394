// Linux: another account's per-user registrations judged as its browser
// judges them, against the machine-wide ones under a stand-in root, read
// as that account's data: nothing followed through a link, nothing run.
#include <unistd.h>

#include "cmd/admin/diagnose.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/admin/admin_testing.h"
#include "internal/diagnosis/accounts.h"
#include "internal/browsers/browsers_testing.h"

namespace tolvane::admin {
using diagnosis::AccountOutcome;
using diagnosis::CheckAccounts;
using diagnosis::kHomeLimit;
using namespace ::tolvane::browsers;
namespace {

using testutil::TempDir;
using testutil::Texts;

// Checks what the accounts' check prints about per-user registrations in other accounts' homes,
// comparing whole lines where it can. The fixture makes one temporary directory stand for the
// machine's root and a second hold the homes. Each test writes machine-wide manifests under the
// first, builds an account with Home, and passes it to Report, which runs CheckAccounts and
// returns the printed lines with each fix after its own. The two origins play fixed parts: the
// machine-wide Chromium manifest allows kA, and kB is the caller that a refused kA is set against.
const std::string kA = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const std::string kB = "chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/";

// A manifest of the Chromium form, whose callers are origins under allowed_origins. The arguments
// are pasted in unescaped, so they must hold nothing that JSON would need escaped.
std::string Chromium(const std::string& origin, const std::string& path) {
  return "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"" + path +
         "\", \"type\": \"stdio\", \"allowed_origins\": [\"" + origin + "\"]}";
}
// The Firefox form differs in its callers: add-on IDs under allowed_extensions, where Chromium's
// has origins.
std::string Firefox(const std::string& id, const std::string& path) {
  return "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"" + path +
         "\", \"type\": \"stdio\", \"allowed_extensions\": [\"" + id + "\"]}";
}

// Points the browsers' lookups at root_ for the length of one test. A test calls Home first, since
// Report needs the Account it returns, and may change the files in that home before it calls
// Report.
class OtherAccount : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, so root_ already has its path here.
  OtherAccount() { SetRootForTesting(root_.path()); }
  // Puts the root back, as the setting outlives the fixture and would otherwise carry over into
  // later tests.
  ~OtherAccount() override { SetRootForTesting(""); }

  // A home of uid 1000's with `files` in it (relative names), and the
  // account.
  Account Home(const std::string& user, const std::vector<std::pair<std::string, std::string>>& files) const {
    const std::string home = homes_.PathOf(user);
    // Made even when `files` is empty, so that the account has a home to look into.
    std::filesystem::create_directories(home);
    for (const auto& [name, content] : files) homes_.Write(user + "/" + name, content);
    // Only root can give files away. Run by anyone else, the test leaves them with the user who
    // runs it, and the label still says uid 1000.
    if (::geteuid() == 0) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
        // lchown changes a link itself and not what it points to.
        EXPECT_EQ(::lchown(e.path().c_str(), 1000, 1000), 0);
      }
      // The iterator above visits what is inside the home but not the home itself, which needs its
      // own call.
      EXPECT_EQ(::chown(home.c_str(), 1000, 1000), 0);
    }
    // The fourth field is the mount the home is on, by which accounts are grouped; the last is the
    // reason not to check the home, empty here.
    return Account{user + " (uid 1000)", user, home, "/", ""};
  }
  // The lines of the accounts' check, as printed, fixes included.
  std::vector<std::string> Report(const std::vector<Account>& accounts, const std::string& origin,
                                  const std::string& browser, const std::string& helper = "") const {
    DiagnoseOptions o;
    o.origin = origin;
    // An empty `helper` means the fixture's script, which exists; a case passes another path to
    // ask about a helper that is gone.
    o.helper = helper.empty() ? helper_ : helper;
    std::vector<Line> lines;
    CheckAccounts(o, {FindBrowser(browser)}, accounts, kHomeLimit, &lines);
    std::vector<std::string> out;
    for (const Line& l : lines) {
      out.push_back(FormatLine(l));
      // A line without a fix adds one entry and a line with one adds two, so the expected lists
      // hold each "fix: " entry straight after its FAIL.
      if (!l.fix.empty()) out.push_back("fix: " + l.fix);
    }
    return out;
  }

  // The members below are built from these two, in order of declaration: mark_ needs homes_, and
  // helper_ needs both root_ and mark_. Moving one up would have it read a member not yet built.
  TempDir root_, homes_;
  // A program that leaves a mark if anyone runs it.
  const std::string mark_ = homes_.PathOf("ran");
  const std::string helper_ = root_.Write("opt/helper", "#!/bin/sh\ntouch " + mark_ + "\n");
  const std::string chromium_ = root_.path() + "/etc/chromium/native-messaging-hosts";
  const std::string firefox_ = root_.path() + "/usr/lib/mozilla/native-messaging-hosts";
};

TEST_F(OtherAccount, EachRegistrationIsJudgedAsItsBrowserJudgesIt) {
  // Gives the script its execute bit, so that a check which did start it would leave the mark
  // looked for at the end.
  std::filesystem::permissions(helper_, std::filesystem::perms::owner_all);
  const std::string chromium_file = ".config/chromium/NativeMessagingHosts/com.tolvane.helper.json";
  const std::string firefox_file = ".mozilla/native-messaging-hosts/com.tolvane.helper.json";
  // Never created. Rows that use it also name it as the helper asked about, so that its absence is
  // looked up; a path other than that helper is only judged as text.
  const std::string gone = root_.path() + "/opt/gone";
  // One row is one manifest in alice's home and the lines expected for it after the summary. The
  // fix depends on machine_wide: with a machine-wide registration to fall back on, it removes the
  // account's file; without one, it installs again as the account. An empty `origin` leaves the
  // caller to be taken from the machine-wide registration.
  const struct Case {
    const char* name;
    const char* browser;
    bool machine_wide;
    std::string file, content, origin;
    std::vector<std::string> want;  // <home> for the account's home
    std::string helper = "";        // the helper asked about, "" for helper_
  } cases[] = {
      {"another extension allowed, the one asked about refused", "chromium", true, chromium_file,
       Chromium(kB, helper_), kA,
       {"FAIL chromium: alice (uid 1000): per-user registration in <home>/.config/chromium/NativeMessagingHosts "
        "shadows the machine-wide one in " + chromium_ + ": allowed_origins [" + kB + "] does not allow " + kA +
            " (the browser says \"Access to the specified native messaging host is forbidden.\")",
        "fix: runuser -u alice -- rm -f -- <home>/" + chromium_file}},
      {"unasked, the machine-wide registration's caller is the one refused", "chromium", true, chromium_file,
       Chromium(kB, helper_), "",
       {"FAIL chromium: alice (uid 1000): per-user registration in <home>/.config/chromium/NativeMessagingHosts "
        "shadows the machine-wide one in " + chromium_ + ": allowed_origins [" + kB + "] does not allow " + kA +
            " (the browser says \"Access to the specified native messaging host is forbidden.\") (" + kA +
            " is allowed by the machine-wide registration)",
        "fix: runuser -u alice -- rm -f -- <home>/" + chromium_file}},
      {"the caller allowed, the helper there", "chromium", true, chromium_file, Chromium(kA, helper_), kA,
       {"ok   chromium: alice (uid 1000): uses the per-user registration in <home>/.config/chromium/"
        "NativeMessagingHosts before the machine-wide one in " + chromium_ + ": allowed_origins [" + kA +
            "] allows " + kA + "; path " + helper_ + " exists (not started: the account's own)"}},
      {"the helper asked about gone", "chromium", true, chromium_file, Chromium(kA, gone), kA,
       {"FAIL chromium: alice (uid 1000): per-user registration in <home>/.config/chromium/NativeMessagingHosts "
        "shadows the machine-wide one in " + chromium_ + ": path: " + gone + " does not exist",
        "fix: runuser -u alice -- rm -f -- <home>/" + chromium_file},
       gone},
      // Looked up, a path of the account's choosing could mount what it
      // names: it is judged as text.
      {"another helper, on an automount point", "chromium", true, chromium_file,
       Chromium(kA, "/net/tolvane-test.invalid/share/tolvane-helper"), kA,
       {"ok   chromium: alice (uid 1000): uses the per-user registration in <home>/.config/chromium/"
        "NativeMessagingHosts before the machine-wide one in " + chromium_ + ": allowed_origins [" + kA +
            "] allows " + kA + "; path /net/tolvane-test.invalid/share/tolvane-helper, not the helper asked about: "
            "not looked up, as another account's path (not started: the account's own)"}},
      {"no machine-wide registration: rewritten as the account", "chromium", false, chromium_file,
       Chromium(kB, helper_), kA,
       {"FAIL chromium: alice (uid 1000): per-user registration in <home>/.config/chromium/NativeMessagingHosts "
        "(no machine-wide one): allowed_origins [" + kB + "] does not allow " + kA +
            " (the browser says \"Access to the specified native messaging host is forbidden.\")",
        "fix: runuser -u alice -- env -u XDG_CONFIG_HOME -u CHROME_CONFIG_HOME tolvane-admin install --browser "
        "chromium --origin " + kA + " --helper " + helper_}},
      {"Firefox passes over a manifest that does not allow the add-on", "firefox", true, firefox_file,
       Firefox("other@example.org", helper_), "",
       {"-    firefox: alice (uid 1000): the browser passes over the per-user registration in "
        "<home>/.mozilla/native-messaging-hosts and reads the machine-wide one in " + firefox_ +
            ": allowed_extensions [other@example.org] does not allow a@example.org (a@example.org is allowed by "
            "the machine-wide registration)"}},
      {"Firefox uses one that allows it, helper gone", "firefox", true, firefox_file, Firefox("a@example.org", gone),
       "",
       {"FAIL firefox: alice (uid 1000): per-user registration in <home>/.mozilla/native-messaging-hosts shadows "
        "the machine-wide one in " + firefox_ + ": path: " + gone + " does not exist",
        "fix: runuser -u alice -- rm -f -- <home>/" + firefox_file},
       gone},
      {"a home without registrations", "chromium", true, "notes.txt", "", kA, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without the last one's registrations, so that a row with machine_wide false
    // really has none.
    std::filesystem::remove_all(root_.PathOf("etc"));
    std::filesystem::remove_all(root_.PathOf("usr"));
    if (c.machine_wide) {
      // Both browsers' manifests are written whichever the row asks about; the row's browser alone
      // is passed to the check.
      root_.Write("etc/chromium/native-messaging-hosts/com.tolvane.helper.json", Chromium(kA, helper_));
      root_.Write("usr/lib/mozilla/native-messaging-hosts/com.tolvane.helper.json", Firefox("a@example.org", helper_));
    }
    std::filesystem::remove_all(homes_.PathOf("alice"));
    const Account alice = Home("alice", {{c.file, c.content}});
    // The summary is worked out from the row: no lines expected means 0 with registrations, a
    // first line of FAIL means 1 of which 1 fails, and "ok" or "-" means 1 of which 0 fail.
    std::vector<std::string> want = {"-    accounts: per-user registrations of 1 other account read as their data "
                                     "(nothing in them started): " +
                                     std::string(c.want.empty() ? "0 with registrations of their own"
                                                 : c.want[0].starts_with("FAIL")
                                                     ? "1 with registrations of their own, 1 of which fail"
                                                     : "1 with registrations of their own, 0 of which fail")};
    for (std::string w : c.want) {
      // Searches from the start again after each replacement, and ends because the home's path
      // does not itself contain "<home>".
      for (size_t at; (at = w.find("<home>")) != std::string::npos;) w.replace(at, 6, alice.home);
      want.push_back(w);
    }
    // Matches the full list in order, so that an extra line fails the row as a missing one does.
    EXPECT_THAT(Report({alice}, c.origin, c.browser, c.helper), ::testing::ElementsAreArray(want));
  }
  // Looked for once, after the rows: a start in any of them would have left the file.
  EXPECT_FALSE(std::filesystem::exists(mark_)) << "the account's helper was started";
}

// What the account's manifest holds cannot size its line: a long list of
// callers shows its first twenty, and a line past 4 KiB is cut.
TEST_F(OtherAccount, AManifestCannotSizeItsLine) {
  root_.Write("etc/chromium/native-messaging-hosts/com.tolvane.helper.json", Chromium(kA, helper_));
  std::string callers;
  // 25 callers, all kB: twenty are shown and the rest counted, which gives the "and 5 more"
  // expected below. As kA is not among them, the line is a FAIL.
  for (int i = 0; i < 25; ++i) callers += std::string(i == 0 ? "" : ", ") + "\"" + kB + "\"";
  const std::string file = ".config/chromium/NativeMessagingHosts/com.tolvane.helper.json";
  const auto report = [&](const std::string& name) {
    // `report` runs twice in this test, and the second manifest must stand in a fresh home.
    std::filesystem::remove_all(homes_.PathOf("alice"));
    const Account alice = Home("alice", {{file, "{\"name\": \"" + name + "\", \"description\": \"d\", \"path\": \"" +
                                                    helper_ + "\", \"type\": \"stdio\", \"allowed_origins\": [" +
                                                    callers + "]}"}});
    const std::vector<std::string> lines = Report({alice}, kA, "chromium");
    // The three are the summary, the FAIL line and its fix; the one at index 1 is the line whose
    // length is in question.
    EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    // EXPECT_EQ does not stop the test, so a short list must not be indexed.
    return lines.size() > 1 ? lines[1] : "";
  };
  EXPECT_THAT(report("com.tolvane.helper"), ::testing::HasSubstr(kB + ", " + kB + " and 5 more] does not allow " + kA));
  // The name grows to 18 + 10000 characters, far past the 4 KiB cut.
  const std::string cut = report("com.tolvane.helper" + std::string(10000, 'n'));
  // 4 KiB is 4096 bytes, which leaves about a hundred for the closing note that gives the full
  // size.
  EXPECT_LT(cut.size(), 4200u);
  EXPECT_THAT(cut, ::testing::EndsWith(" bytes in all)"));
}

// A link in the account's tree is not followed, wherever it points: what it
// leads to is not read, and the account is said to be unchecked there.
TEST_F(OtherAccount, NothingIsFollowedThroughTheAccountsLinks) {
  root_.Write("etc/chromium/native-messaging-hosts/com.tolvane.helper.json", Chromium(kA, helper_));
  // Root's own file, which the account would have root read as its own.
  const std::string elsewhere = root_.Write("secret/NativeMessagingHosts/com.tolvane.helper.json",
                                            Chromium(kB, helper_));
  const Account alice = Home("alice", {{"notes.txt", ""}});
  std::filesystem::create_directories(alice.home + "/.config");
  // The link takes the place of the browser's directory, so the path below it would lead to the
  // manifest in `secret`. That one allows only kB: had it been read, a FAIL line for kA would
  // appear in place of the warning.
  std::filesystem::create_directory_symlink(root_.PathOf("secret"), alice.home + "/.config/chromium");
  // The account still counts as 1 with registrations of its own although nothing in it was read,
  // and the warning is not counted as a failure.
  EXPECT_THAT(Report({alice}, kA, "chromium"),
              ::testing::ElementsAre(::testing::HasSubstr("1 with registrations of their own, 0 of which fail"),
                                     "warn accounts: alice (uid 1000): per-user registrations not checked: " +
                                         alice.home + "/.config/chromium is a symbolic link, not followed"));
}

// Homes the mount table shows are not mounted are never touched, and an
// account without a home here is not counted.
TEST_F(OtherAccount, HomesNotThereAreNotCheckedAndSaySo) {
  const Account alice = Home("alice", {{".config/chromium/NativeMessagingHosts/com.tolvane.helper.json",
                                        Chromium(kA, helper_)}});
  // This home is never created and the account carries no reason, so it appears neither in the
  // count of accounts read nor among those not checked.
  const Account nobody{"nobody (uid 65534)", "nobody", homes_.PathOf("nonexistent"), "/", ""};
  const std::string why = "its home /net/home/bob is on an automounted file system (/net/home) that is not "
                          "mounted now, and diagnose mounts nothing";
  const Account bob{"bob (uid 1001)", "bob", "/net/home/bob", "/net/home", why};
  // Shares bob's mount, so the two get one line: bob's reason is printed and carol is named at its
  // end, while her own reason is not shown.
  const Account carol{"carol (uid 1002)", "carol", "/net/home/carol", "/net/home", "its home /net/home/carol ..."};
  // Of four accounts, alice is the 1 that was read, bob and carol are the 2 not checked, and
  // nobody is left out.
  EXPECT_THAT(Report({alice, nobody, bob, carol}, kA, "chromium"),
              ::testing::ElementsAre("-    accounts: per-user registrations of 1 other account read as their data "
                                     "(nothing in them started): 1 with registrations of their own, 0 of which "
                                     "fail; 2 not checked",
                                     ::testing::StartsWith("ok   chromium: alice (uid 1000): uses the per-user"),
                                     "-    accounts: bob (uid 1001): not checked: " + why +
                                         " (nor the homes on it of carol (uid 1002))"));
}

}  // namespace
}  // namespace tolvane::admin
