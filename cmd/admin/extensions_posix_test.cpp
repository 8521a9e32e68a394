// Linux: diagnose's judgement of the extensions installed in the profiles
// that real browsers wrote (internal/browsers/testdata).
#include <unistd.h>

#include <filesystem>

#include "cmd/admin/diagnose.h"
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/admin/admin_testing.h"
#include "cmd/admin/admin_testing_posix.h"
#include "internal/diagnosis/extensions.h"
#include "internal/browsers/browsers_testing.h"

namespace tolvane::admin {
using diagnosis::CheckInstalledExtensions;
using namespace ::tolvane::browsers;
namespace {

using testutil::ScopedEnv;
using testutil::TempDir;
using ::testing::ElementsAre;

constexpr const char* kNm = "clcjdgecllhlbnmolhdekpojmfcginpj";  // asks for native messaging
constexpr const char* kPlain = "emlhgkjgfgihhcolnakagjpkaelofeae";
constexpr const char* kAddon = "fixture@tolvane.example";

std::string Manifest(const char* key, const std::vector<std::string>& callers) {
  std::string list;
  for (const std::string& c : callers) list += (list.empty() ? "\"" : ", \"") + c + "\"";
  return std::string("{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"/opt/tolvane-helper\", "
                     "\"type\": \"stdio\", \"") +
         key + "\": [" + list + "]}";
}

std::string Origin(const std::string& id) { return "chrome-extension://" + id + "/"; }

// A home holding the fixtures' profiles, and a stand-in root for the
// machine-wide manifests.
class Installed : public ::testing::Test {
 protected:
  Installed() {
    WriteProfileFixtures(TOLVANE_PROFILES_TESTDATA, home_.path());
    SetRootForTesting(root_.path());
  }
  ~Installed() override { SetRootForTesting(""); }
  std::string UserChromium() const { return home_.path() + "/.config/chromium/NativeMessagingHosts/com.tolvane.helper.json"; }
  std::string SystemChromium() const { return root_.path() + "/etc/chromium/native-messaging-hosts/com.tolvane.helper.json"; }
  std::string UserFirefox() const { return home_.path() + "/.mozilla/native-messaging-hosts/com.tolvane.helper.json"; }
  std::string SystemFirefox() const {
    return root_.path() + "/usr/lib/mozilla/native-messaging-hosts/com.tolvane.helper.json";
  }
  static void Put(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // The lines of extensions only, "<mark> <id>: <detail>".
  std::vector<std::string> Check(DiagnoseOptions o) const {
    o.browsers = {FindBrowser("chromium"), FindBrowser("firefox")};
    o.helper = "/opt/tolvane-helper";
    std::vector<Line> lines;
    CheckInstalledExtensions(o, o.browsers, &lines);
    std::vector<std::string> out;
    std::set<std::string> ids;
    for (const Line& l : lines) {
      EXPECT_TRUE(ids.insert(l.subject + "." + l.check).second) << "the id twice: " << l.subject << "." << l.check;
      out.push_back(FormatLine(l) + (l.fix.empty() ? "" : " | fix: " + l.fix));
    }
    return out;
  }

  TempDir home_, root_;
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  ScopedEnv xdg_env_{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv chrome_env_{"CHROME_CONFIG_HOME", nullptr};
  ScopedEnv legacy_env_{"MOZ_LEGACY_HOME", nullptr};
  ScopedEnv app_data_env_{"MOZ_APP_DATA", nullptr};
};

// Each profile's native-messaging extension, judged by the registration
// its browser uses: allowed where the manifest names it, enabled or not
// as the profile says; Chromium takes only the first manifest it finds,
// Firefox goes on to the next while one does not let the add-on in.
TEST_F(Installed, EachIsJudgedByTheRegistrationItsBrowserUses) {
  const std::string nm = std::string("Profiles fixture (native messaging) 2.5.1 (");
  const std::string from = ", loaded with --load-extension from " + home_.path() + "/extensions/nm)";
  Put(UserChromium(), Manifest("allowed_origins", {Origin(kNm)}));
  Put(SystemChromium(), Manifest("allowed_origins", {Origin(kPlain)}));
  Put(UserFirefox(), Manifest("allowed_extensions", {"other@tolvane.example"}));
  Put(SystemFirefox(), Manifest("allowed_extensions", {kAddon}));
  EXPECT_THAT(Check({}),
              ElementsAre("ok   chromium: profile Default: " + nm + kNm + ", enabled" + from +
                              " asks for native messaging and is allowed by " + UserChromium(),
                          "-    chromium: profile Profile 1: " + nm + kNm + ", disabled" + from +
                              " asks for native messaging and is allowed by " + UserChromium(),
                          "ok   firefox: profile enabled: " + nm + kAddon +
                              ", enabled) asks for native messaging and is allowed by " + UserFirefox() + ", " +
                              SystemFirefox(),
                          "-    firefox: profile disabled: " + nm + kAddon +
                              ", disabled) asks for native messaging and is allowed by " + UserFirefox() + ", " +
                              SystemFirefox()));

  // Shadowed by a per-user manifest that allows another: Chromium refuses.
  Put(UserChromium(), Manifest("allowed_origins", {Origin(kPlain)}));
  const std::vector<std::string> lines = Check({});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "warn chromium: profile Default: " + nm + kNm + ", enabled" + from +
                          " asks for native messaging and is not allowed by " + UserChromium() +
                          " (allowed_origins [" + Origin(kPlain) +
                          "]): if it is meant to reach com.tolvane.helper, the browser refuses it (\"Access to the "
                          "specified native messaging host is forbidden.\") | fix: tolvane-admin install --browser "
                          "chromium --origin " +
                          Origin(kNm) + " --helper /opt/tolvane-helper");
}

// Nothing registered: each native-messaging extension is named with what
// the browser says; a caller asked about is looked for in every profile,
// and said so when it is in none, or when it lacks the permission.
TEST_F(Installed, CallersAreLookedForInEveryProfile) {
  DiagnoseOptions o;
  o.origin = Origin(kPlain);
  o.extension_id = "elsewhere@tolvane.example";
  const std::vector<std::string> lines = Check(o);
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], ::testing::HasSubstr(std::string("(") + kNm + ", enabled, loaded with --load-extension from " +
                                             home_.path() + "/extensions/nm) asks for native messaging, and no "
                                             "registration of com.tolvane.helper lets it in: if it is meant to reach "
                                             "com.tolvane.helper, the browser refuses it (\"Specified native "
                                             "messaging host not found.\")"));
  EXPECT_THAT(lines[1], ::testing::StartsWith(std::string("warn chromium: profile Default: Profiles fixture (plain) 0.3 (") +
                                              kPlain + ", enabled, loaded with --load-extension from " + home_.path() +
                                              "/extensions/plain) is the caller asked about but does not ask for the "
                                              "nativeMessaging permission"));
  EXPECT_THAT(lines[2], ::testing::StartsWith("warn chromium: profile Profile 1: "));
  EXPECT_THAT(lines[3], ::testing::StartsWith("warn firefox: profile enabled: "));
  EXPECT_THAT(lines[4], ::testing::StartsWith("warn firefox: profile disabled: "));
  EXPECT_EQ(lines[5], "warn browsers: elsewhere@tolvane.example (--extension-id) is installed in no firefox profile "
                      "of this account: is it the ID the browser gave the extension (an unpacked build's differs "
                      "from the store's)?");
}

// A profile file that does not parse is a warning, and the others are read.
TEST_F(Installed, AFileThatDoesNotParseIsAWarning) {
  const std::string prefs = home_.path() + "/.config/chromium/Default/Preferences";
  Put(prefs, "{\"extensions\": {\"settings\": {");
  std::filesystem::remove_all(home_.path() + "/.config/mozilla");
  const std::vector<std::string> lines = Check({});
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "warn chromium: profile Default: " + prefs +
                          " does not parse: unexpected EOF; its extensions are not all known");
  EXPECT_THAT(lines[1], ::testing::StartsWith("warn chromium: profile Profile 1: Profiles fixture (native messaging)"));
}

// With --all-users another account's profiles are judged by what its own
// browser reads: its per-user manifest (read as its data, through no
// link) before the machine's. An account whose home is not to be read is
// left to the account check.
TEST_F(Installed, AnotherAccountsAreJudgedByItsOwnRegistration) {
  TempDir other;
  WriteProfileFixtures(TOLVANE_PROFILES_TESTDATA, other.path());
  std::filesystem::remove_all(other.path() + "/.config/mozilla");
  const Account alice{"alice (uid 1000)", "alice", other.path(), "/", ""};
  const Account away{"bob (uid 1001)", "bob", "/nonexistent/bob", "/net", "its home is on an automount not mounted"};
  const std::string theirs = other.path() + "/.config/chromium/NativeMessagingHosts/com.tolvane.helper.json";
  Put(SystemChromium(), Manifest("allowed_origins", {Origin(kNm)}));
  Put(theirs, Manifest("allowed_origins", {Origin(kPlain)}));
  DiagnoseOptions o;
  o.browsers = {FindBrowser("chromium")};
  o.helper = "/opt/tolvane-helper";
  auto alices = [&] {
    std::vector<Line> lines;
    CheckInstalledExtensions(o, o.browsers, {alice, away}, std::chrono::seconds(30), &lines);
    std::vector<std::string> out;
    for (const Line& l : lines) {
      EXPECT_EQ(FormatLine(l).find("bob"), std::string::npos) << FormatLine(l);
      if (l.check.starts_with("all-users.")) out.push_back(l.check + " " + FormatLine(l));
    }
    return out;
  };
  const std::string nm = std::string("Profiles fixture (native messaging) 2.5.1 (") + kNm;
  const std::string from = ", loaded with --load-extension from " + other.path() + "/extensions/nm)";
  std::vector<std::string> lines = alices();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], std::string("all-users.extensions.alice.Default.") + kNm +
                          " warn chromium: alice (uid 1000): profile Default: " + nm + ", enabled" + from +
                          " asks for native messaging and is not allowed by " + theirs + " (allowed_origins [" +
                          Origin(kPlain) + "]): if it is meant to reach com.tolvane.helper, the browser refuses it "
                          "(\"Access to the specified native messaging host is forbidden.\")");
  EXPECT_THAT(lines[1], ::testing::StartsWith(std::string("all-users.extensions.alice.Profile 1.") + kNm +
                                              " warn chromium: alice (uid 1000): profile Profile 1: " + nm +
                                              ", disabled"));

  // Their manifest through a link is not read: the verdict says so.
  std::filesystem::remove(theirs);
  std::filesystem::create_symlink(SystemChromium(), theirs);
  lines = alices();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("asks for native messaging, and no registration of com.tolvane.helper "
                                             "lets it in (cannot read " + theirs + ": "));
  EXPECT_THAT(lines[0], ::testing::HasSubstr("is a symbolic link, not followed"));
}

// Root under sudo -E keeps the caller's HOME: the profiles below it are
// that account's files, not read by name (one could be a link to a file
// only root may read).
TEST_F(Installed, ProfilesBelowAnotherAccountsHomeAreNotReadByName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the home away";
  for (const auto& e : std::filesystem::recursive_directory_iterator(home_.path())) {
    ASSERT_EQ(::lchown(e.path().c_str(), 1000, 1000), 0);
  }
  ASSERT_EQ(::chown(home_.path().c_str(), 1000, 1000), 0);
  const std::string why = " not read: HOME names " + home_.path() +
                          ", another account's directory (--all-users reads every account's profiles as that "
                          "account's data)";
  EXPECT_THAT(Check({}), ElementsAre("-    chromium: profiles in " + home_.path() + "/.config/chromium" + why,
                                     "-    firefox: profiles in " + home_.path() + "/.config/mozilla/firefox" + why));
}

// What another account writes cannot size the report: of its profiles a
// few lines each, and of the account a few in all, the rest counted; so
// are the profile names that are not a directory's and those past the
// bound.
TEST_F(Installed, AnotherAccountsProfilesTakeAFewLines) {
  TempDir other;
  auto id = [](size_t n) {
    std::string out;
    for (int i = 0; i < 32; ++i, n /= 16) out += static_cast<char>('a' + n % 16);
    return out;
  };
  std::string names, settings;
  for (size_t i = 0; i < 120; ++i) names += (names.empty() ? "\"p" : ", \"p") + std::to_string(i) + "\": {}";
  for (size_t i = 0; i < 8; ++i) names += ", \"x/" + std::to_string(i) + "\": {}";
  for (size_t i = 0; i < 7; ++i) {
    settings += std::string(settings.empty() ? "" : ", ") + "\"" + id(i) +
                "\": {\"state\": 1, \"active_permissions\": {\"api\": [\"nativeMessaging\"]}, \"manifest\": "
                "{\"name\": \"e" + std::to_string(i) + "\", \"version\": \"1\"}}";
  }
  const std::string root = other.path() + "/.config/chromium";
  Put(root + "/Local State", "{\"profile\": {\"info_cache\": {" + names + "}}}");
  for (size_t p = 0; p < 10; ++p) {
    Put(root + "/p" + std::to_string(p) + "/Preferences", "{\"extensions\": {\"settings\": {" + settings + "}}}");
  }
  const Account alice{"alice (uid 1000)", "alice", other.path(), "/", ""};
  DiagnoseOptions o;
  o.browsers = {FindBrowser("chromium")};
  o.helper = "/opt/tolvane-helper";
  std::vector<Line> lines;
  CheckInstalledExtensions(o, o.browsers, {alice}, std::chrono::seconds(30), &lines);
  std::vector<std::string> theirs;
  for (const Line& l : lines) {
    if (l.check.starts_with("all-users.")) theirs.push_back(FormatLine(l));
  }
  // The list's problems, then five extensions and a count for each profile
  // until the account's forty lines are taken, then what was left out.
  ASSERT_EQ(theirs.size(), 41u) << ::testing::PrintToString(theirs);
  EXPECT_THAT(theirs[0], ::testing::HasSubstr("lists a profile \"x/4\" that is not a directory's name; and 3 more "
                                              "such names; 20 profiles after the first 100 of " + root +
                                              "/Local State not read"));
  EXPECT_THAT(theirs[1], ::testing::HasSubstr("alice (uid 1000): profile p0: e0 1 ("));
  EXPECT_EQ(theirs[6], "warn chromium: alice (uid 1000): profile p0: 2 more extensions that ask for native "
                       "messaging, not listed (2 of them not allowed by the registration)");
  EXPECT_EQ(theirs[40], "warn browsers: alice (uid 1000): profiles: 21 more lines not shown (21 of them "
                        "warnings), after the first 40");
}

// Another account's extension that the machine-wide registration does not
// allow is not offered a machine-wide command: letting it in for every
// account is the administrator's decision. With nothing registered, that
// account's own registration is offered, run as that account. A per-user
// registration of the account's that shadows the machine-wide one is never
// added to: where the machine-wide one lets the extension in, the fix is
// that registration's removal, as the account check gives it.
TEST_F(Installed, NoMachineWideCommandForAnotherAccountsExtension) {
  TempDir other;
  WriteProfileFixtures(TOLVANE_PROFILES_TESTDATA, other.path());
  std::filesystem::remove_all(other.path() + "/.config/mozilla");
  const Account alice{"alice (uid 1000)", "alice", other.path(), "/", ""};
  DiagnoseOptions o;
  o.browsers = {FindBrowser("chromium")};
  o.helper = "/opt/tolvane-helper";
  auto fixes = [&] {
    std::vector<Line> lines;
    CheckInstalledExtensions(o, o.browsers, {alice}, std::chrono::seconds(30), &lines);
    std::set<std::string> out;
    for (const Line& l : lines) {
      if (l.check.starts_with("all-users.") && !l.fix.empty()) out.insert(l.fix);
    }
    return out;
  };
  Put(SystemChromium(), Manifest("allowed_origins", {Origin(kPlain)}));
  EXPECT_THAT(fixes(), ElementsAre("an extension of another account's: whether to let it in for every account (a "
                                   "machine-wide registration) is the administrator's decision, not offered here"));
  const std::string theirs = other.path() + "/.config/chromium/NativeMessagingHosts/com.tolvane.helper.json";
  Put(theirs, Manifest("allowed_origins", {Origin(kPlain)}));
  EXPECT_THAT(fixes(), ElementsAre("an extension of another account's: whether to let it in for every account (a "
                                   "machine-wide registration) is the administrator's decision, not offered here"));
  Put(SystemChromium(), Manifest("allowed_origins", {Origin(kNm)}));
  EXPECT_THAT(fixes(), ElementsAre("runuser -u alice -- rm -f -- " + theirs));
  std::filesystem::remove(SystemChromium());
  EXPECT_THAT(fixes(), ElementsAre("runuser -u alice -- env -u XDG_CONFIG_HOME -u CHROME_CONFIG_HOME tolvane-admin "
                                   "install --browser chromium --origin " + Origin(kNm) +
                                   " --helper /opt/tolvane-helper"));
  std::filesystem::remove(theirs);
  EXPECT_THAT(fixes(), ElementsAre("runuser -u alice -- env -u XDG_CONFIG_HOME -u CHROME_CONFIG_HOME tolvane-admin "
                                   "install --browser chromium --origin " + Origin(kNm) +
                                   " --helper /opt/tolvane-helper"));
}

}  // namespace
}  // namespace tolvane::admin
