// Linux: what uninstall --system says of the per-user registrations that
// other accounts keep after the machine's are gone. Read as their data:
// nothing in their homes changed, nothing followed through a link, nothing
// run.
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/admin/admin_testing.h"
#include "cmd/admin/install.h"
#include "cmd/admin/uninstall_accounts.h"
#include "internal/browsers/account_walk.h"

namespace tolvane::admin {
using namespace ::tolvane::browsers;
namespace {

using testutil::ReadFile;
using testutil::TempDir;

std::string Ours(const std::string& name, const std::string& path) {
  return "{\"name\": \"" + name + "\", \"description\": \"d\", \"path\": \"" + path +
         "\", \"type\": \"stdio\", \"allowed_origins\": [\"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"]}";
}

// The lines for `accounts` as printed, fixes included, for chromium and
// firefox.
std::vector<std::string> Report(const std::string& helper, const std::vector<Account>& accounts) {
  std::vector<Line> lines;
  ListLeftRegistrations({FindBrowser("chromium"), FindBrowser("firefox")}, helper, accounts, kAccountHomeLimit, &lines);
  std::vector<std::string> out;
  for (const Line& l : lines) {
    out.push_back(FormatLine(l));
    if (!l.fix.empty()) out.push_back("fix: " + l.fix);
    if (!l.account.empty()) out.push_back("account: " + l.account);
  }
  return out;
}

// A home of uid 1000's with `files` in it (relative names).
Account Home(const TempDir& homes, const std::string& user,
             const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string home = homes.PathOf(user);
  std::filesystem::create_directories(home);
  for (const auto& [name, content] : files) homes.Write(user + "/" + name, content);
  if (::geteuid() == 0) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
      EXPECT_EQ(::lchown(e.path().c_str(), 1000, 1000), 0);
    }
    EXPECT_EQ(::chown(home.c_str(), 1000, 1000), 0);
  }
  return Account{user + " (uid 1000)", user, home, "/", ""};
}

TEST(LeftRegistrations, EachOfOursIsSaidWithItsFixAndLeftInPlace) {
  TempDir homes, lib;
  // Programs that leave a mark if anyone runs them.
  const std::string mark = homes.PathOf("ran");
  const std::string helper = lib.Write("tolvane-helper", "#!/bin/sh\ntouch " + mark + "\n");
  const std::string copy = lib.Write("copy/tolvane-helper", "#!/bin/sh\ntouch " + mark + "\n");
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  const std::string gone = lib.PathOf("gone/tolvane-helper");
  const std::string chromium = ".config/chromium/NativeMessagingHosts/com.tolvane.helper.json";
  const std::string firefox = ".mozilla/native-messaging-hosts/com.tolvane.helper.json";
  const std::string none = "0 with registrations of com.tolvane.helper left";
  const struct Case {
    const char* name;
    std::string file, content;
    std::string count;
    std::vector<std::string> want;  // <home> for the account's home
  } cases[] = {
      {"naming this installation's helper",
       chromium,
       Ours("com.tolvane.helper", helper),
       "1 with registrations of com.tolvane.helper left",
       {"warn chromium: alice (uid 1000): per-user registration <home>/" + chromium + " is left, naming " + helper +
            ", this installation's helper, which goes with the package; uninstall changes nothing of another "
            "account's",
        "fix: runuser -u alice -- rm -f -- <home>/" + chromium, "account: alice"}},
      // Another account's path is never looked for: one that is not there
      // reads as another copy does.
      {"naming a helper that is not there",
       firefox,
       Ours("com.tolvane.helper", gone),
       "1 with registrations of com.tolvane.helper left",
       {"warn firefox: alice (uid 1000): per-user registration <home>/" + firefox + " is left, naming " + gone +
            "; uninstall changes nothing of another account's",
        "fix: runuser -u alice -- rm -f -- <home>/" + firefox, "account: alice"}},
      {"naming another copy, with a byte-order mark",
       chromium,
       "\xEF\xBB\xBF" + Ours("com.tolvane.helper", copy),
       "1 with registrations of com.tolvane.helper left",
       {"warn chromium: alice (uid 1000): per-user registration <home>/" + chromium + " is left, naming " + copy +
            "; uninstall changes nothing of another account's",
        "fix: runuser -u alice -- rm -f -- <home>/" + chromium, "account: alice"}},
      {"another host's manifest under our name", chromium, Ours("com.example.other", gone), none, {}},
      {"a file that is no manifest", chromium, "not json", none, {}},
      {"no registration", "notes.txt", "", none, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(homes.PathOf("alice"));
    const Account alice = Home(homes, "alice", {{c.file, c.content}});
    std::vector<std::string> want = {
        "-    accounts: per-user registrations of 1 other account read as their data "
        "(nothing in them changed or started): " +
        c.count};
    for (std::string w : c.want) {
      for (size_t at; (at = w.find("<home>")) != std::string::npos;) w.replace(at, 6, alice.home);
      want.push_back(w);
    }
    EXPECT_THAT(Report(helper, {alice}), ::testing::ElementsAreArray(want));
    EXPECT_EQ(ReadFile(alice.home + "/" + c.file), c.content) << "the account's file changed";
  }
  EXPECT_FALSE(std::filesystem::exists(mark)) << "a helper was started";
}

// What cannot be read is said, never guessed: a link on the way is not
// followed, a home that is not mounted is not touched, and an account
// without a home here is not counted.
TEST(LeftRegistrations, WhatIsNotReadIsSaid) {
  TempDir homes, elsewhere;
  elsewhere.Write("NativeMessagingHosts/com.tolvane.helper.json", Ours("com.tolvane.helper", "/gone"));
  const Account alice = Home(homes, "alice", {{"notes.txt", ""}});
  std::filesystem::create_directories(alice.home + "/.config");
  std::filesystem::create_directory_symlink(elsewhere.path(), alice.home + "/.config/chromium");
  const Account nobody{"nobody (uid 65534)", "nobody", homes.PathOf("nonexistent"), "/", ""};
  const std::string why =
      "its home /net/home/bob is on an automounted file system (/net/home) that is not "
      "mounted now, and uninstall mounts nothing";
  const Account bob{"bob (uid 1001)", "bob", "/net/home/bob", "/net/home", why};
  const Account carol{"carol (uid 1002)", "carol", "/net/home/carol", "/net/home", "its home /net/home/carol ..."};
  EXPECT_THAT(Report("/usr/lib/tolvane-helper/tolvane-helper", {alice, nobody, bob, carol}),
              ::testing::ElementsAre(
                  "-    accounts: per-user registrations of 1 other account read as their data "
                  "(nothing in them changed or started): 0 with registrations of "
                  "com.tolvane.helper left; 2 not checked",
                  "warn accounts: alice (uid 1000): per-user registrations not read: " + alice.home +
                      "/.config/chromium is a symbolic link, not followed",
                  "-    accounts: bob (uid 1001): not checked: " + why + " (nor the homes on it of carol (uid 1002))"));
}

// uninstall --system takes away a note of made directories that install
// left beside a machine-wide manifest now gone, and the directories it
// names once empty; a note anyone could have written, or one that names
// another directory, is named and left, and so is a note beside a manifest
// still there.
TEST(LeftNotes, OursGoWithTheDirectoriesOthersAreNamedAndLeft) {
  const std::string note = ".com.tolvane.helper.made-dirs";
  const struct Case {
    const char* name;
    bool manifest = false;    // our manifest is still there
    bool other_file = false;  // another host's manifest beside the note
    mode_t mode = 0644;       // the note's
    bool names_other = false; // the note names another directory
    bool note_stays = false, dir_stays = false;
    std::string line;  // <dir> for the manifest directory, <top> for the one above
  } cases[] = {
      {"ours, alone", false, false, 0644, false, false, false,
       "ok   chromium: removed <dir>, <top>, which install made"},
      {"ours, beside another host's manifest", false, true, 0644, false, false, true,
       "ok   chromium: removed the note <dir>/" + note + " of the directories install made; <dir> holds other "
       "files and stays"},
      {"ours, its manifest still there", true, false, 0644, false, true, true, ""},
      {"writable by every account", false, false, 0666, false, true, true,
       "-    chromium: left the note <dir>/" + note + ", which is not ours: <dir>/" + note +
           " (mode 0666) can be changed by every account"},
      {"naming another directory", false, false, 0644, true, true, true,
       "-    chromium: left the note <dir>/" + note + ", which is not ours: it names no directory install made there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ::chmod(root.path().c_str(), 0755);
    const std::string top = root.PathOf("etc-browser");
    const std::string dir = top + "/native-messaging-hosts";
    const std::string manifest = dir + "/com.tolvane.helper.json";
    std::filesystem::create_directories(dir);
    ::chmod(top.c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    root.Write("etc-browser/native-messaging-hosts/" + note,
               "# made\n" + (c.names_other ? root.PathOf("elsewhere") : dir) + "\n" + top + "\n");
    ::chmod((dir + "/" + note).c_str(), c.mode);
    if (c.manifest) root.Write("etc-browser/native-messaging-hosts/com.tolvane.helper.json", "{}");
    if (c.other_file) root.Write("etc-browser/native-messaging-hosts/org.other.host.json", "{}");
    std::vector<Line> lines;
    ClearMadeDirsNotes({{"chromium", manifest}, {"chrome", manifest}}, &lines);
    std::vector<std::string> want, got;
    if (!c.line.empty()) {
      std::string l = c.line;
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"<dir>", dir}, {"<top>", top}}) {
        for (size_t at; (at = l.find(from)) != std::string::npos;) l.replace(at, from.size(), to);
      }
      want.push_back(l);
    }
    for (const Line& l : lines) got.push_back(FormatLine(l));
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::filesystem::exists(dir + "/" + note), c.note_stays);
    EXPECT_EQ(std::filesystem::exists(dir), c.dir_stays);
    EXPECT_TRUE(std::filesystem::exists(root.path()));
  }
}

}  // namespace
}  // namespace tolvane::admin
