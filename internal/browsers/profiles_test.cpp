#include "internal/browsers/profiles.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/browsers/browsers_testing.h"

namespace tolvane::browsers {
namespace {

namespace fs = std::filesystem;

// The fixtures: what headless Chromium 156 and firefox-esr 153 wrote
// (tests/profiles/browser_profiles.py --write-fixtures), trimmed, as a
// home directory whose path is written @HOME@.
constexpr const char* kFixtures = TOLVANE_PROFILES_TESTDATA;
constexpr const char* kNmName = "Profiles fixture (native messaging)";
constexpr const char* kNmId = "clcjdgecllhlbnmolhdekpojmfcginpj";
constexpr const char* kPlainId = "emlhgkjgfgihhcolnakagjpkaelofeae";
constexpr const char* kPdfId = "mhjfbmdgcfjbbpaeojofohoefgiehjai";
constexpr const char* kDisablerId = "ekgoaclgcjkjaagdadnbpamefcbfklbk";

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A copy of the fixtures' home in a fresh directory, @HOME@ made its path.
class ProfileFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("profiles_test_" + std::to_string(std::random_device{}()));
    Populate();
  }
  // The fixtures, afresh.
  void Populate() {
    std::error_code ec;
    fs::remove_all(home_, ec);
    WriteProfileFixtures(kFixtures, home_.string());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  std::string PathOf(const std::string& relative) const { return (home_ / fs::path(relative)).make_preferred().string(); }
  std::string Chromium() const { return PathOf(".config/chromium"); }
  std::string Firefox() const { return PathOf(".config/mozilla/firefox"); }

  fs::path home_;
};

// What one extension looks like, compared field by field.
std::string Show(const InstalledExtension& e) {
  return e.id + " \"" + e.name + "\" " + e.version + (e.enabled ? " enabled" : " disabled") +
         (e.native_messaging ? " nativeMessaging" : "") + (e.source.empty() ? "" : " [" + e.source + "]");
}

std::vector<std::string> Shown(const BrowserProfile& p) {
  std::vector<std::string> out;
  for (const InstalledExtension& e : p.extensions) out.push_back(Show(e));
  return out;
}

// Both profiles of each browser, with every extension as the browser
// recorded it: unpacked ones' names and versions from their own manifest,
// the one turned off through chrome.management disabled, the add-on of the
// profile listed by absolute path disabled as sideloaded; read as this
// account's and, below the home, as another account's alike.
TEST_F(ProfileFixtures, ReadsWhatTheBrowsersWrote) {
  // As the browser wrote it: the home's path, then the directory's.
  const std::string nm = home_.string() + "/extensions/nm";
  for (const ProfileFiles& files : {ProfileFiles{}, ProfileFiles{home_.string()}}) {
    SCOPED_TRACE(files.home.empty() ? "this account's" : "another account's");
    const ProfileTree chromium = ReadProfiles(*FindBrowser("chromium"), Chromium(), files);
    EXPECT_TRUE(chromium.present);
    EXPECT_TRUE(chromium.problems.empty()) << ::testing::PrintToString(chromium.problems);
    ASSERT_EQ(chromium.profiles.size(), 2u);
    EXPECT_EQ(chromium.profiles[0].name, "Default");
    EXPECT_EQ(chromium.profiles[0].dir, PathOf(".config/chromium/Default"));
    EXPECT_EQ(Shown(chromium.profiles[0]),
              (std::vector<std::string>{
                  std::string(kNmId) + " \"" + kNmName + "\" 2.5.1 enabled nativeMessaging [loaded with --load-extension from " +
                      nm + "]",
                  std::string(kPlainId) + " \"Profiles fixture (plain)\" 0.3 enabled [loaded with --load-extension from " +
                      home_.string() + "/extensions/plain]",
                  std::string(kPdfId) + " \"Chromium PDF Viewer\" 1 enabled [part of the browser]"}));
    EXPECT_EQ(chromium.profiles[1].name, "Profile 1");
    EXPECT_EQ(Shown(chromium.profiles[1]),
              (std::vector<std::string>{
                  std::string(kNmId) + " \"" + kNmName + "\" 2.5.1 disabled nativeMessaging [loaded with --load-extension from " +
                      nm + "]",
                  std::string(kDisablerId) + " \"Profiles fixture (disabler)\" 1.0 enabled [loaded with --load-extension from " +
                      home_.string() + "/extensions/disabler]",
                  std::string(kPdfId) + " \"Chromium PDF Viewer\" 1 enabled [part of the browser]"}));
    for (const BrowserProfile& p : chromium.profiles) EXPECT_TRUE(p.problems.empty()) << p.name;

    const ProfileTree firefox = ReadProfiles(*FindBrowser("firefox"), Firefox(), files);
    EXPECT_TRUE(firefox.present);
    EXPECT_TRUE(firefox.problems.empty()) << ::testing::PrintToString(firefox.problems);
    ASSERT_EQ(firefox.profiles.size(), 2u);
    EXPECT_EQ(firefox.profiles[0].name, "enabled");
    EXPECT_EQ(firefox.profiles[1].name, "disabled");
    EXPECT_EQ(firefox.profiles[1].dir, home_.string() + "/elsewhere/fixture-disabled");
    const struct {
      size_t profile;
      bool enabled;
    } want[] = {{0, true}, {1, false}};
    for (const auto& w : want) {
      const BrowserProfile& p = firefox.profiles[w.profile];
      SCOPED_TRACE(p.name);
      EXPECT_TRUE(p.problems.empty()) << ::testing::PrintToString(p.problems);
      std::vector<std::string> ours;
      for (const InstalledExtension& e : p.extensions) {
        if (e.id.find("tolvane.example") != std::string::npos) ours.push_back(Show(e));
        // Firefox's own add-ons ask for no native messaging.
        if (e.id.find("mozilla") != std::string::npos) {
          EXPECT_FALSE(e.native_messaging) << e.id;
        }
      }
      const std::string state = w.enabled ? " enabled" : " disabled";
      EXPECT_EQ(ours, (std::vector<std::string>{
                          std::string("fixture@tolvane.example \"") + kNmName + "\" 2.5.1" + state + " nativeMessaging",
                          "plain@tolvane.example \"Profiles fixture (plain)\" 2.5.1" + state}));
    }
  }
}

// A file cut short (as one being written in place is), too large, of
// another shape or missing is reported, or passed over, and the rest of
// the tree is read all the same.
TEST_F(ProfileFixtures, ReportsWhatCannotBeReadAndReadsTheRest) {
  const std::string local_state = PathOf(".config/chromium/Local State");
  const std::string default_prefs = PathOf(".config/chromium/Default/Preferences");
  const std::string ff_ini = PathOf(".config/mozilla/firefox/profiles.ini");
  const std::string ff_disabled = PathOf("elsewhere/fixture-disabled/extensions.json");
  auto cut = [](const std::string& path) {
    return [path] {
      const std::string text = ReadText(path);
      WriteText(path, text.substr(0, text.size() / 2));
    };
  };
  const struct Case {
    const char* name;
    std::function<void()> change;
    const char* browser;
    std::vector<std::string> tree_problems;  // how each begins
    std::vector<std::string> profiles;       // the profiles read
    std::vector<std::vector<std::string>> profile_problems;
    bool present = true;
  } cases[] = {
      {"Local State cut short", cut(local_state), "chromium",
       {local_state + " does not parse: unexpected EOF; only the Default profile is read"}, {"Default"}, {{}}},
      {"Preferences cut short", cut(default_prefs), "chromium", {}, {"Default", "Profile 1"},
       {{default_prefs + " does not parse: unexpected EOF"}, {}}},
      {"Preferences too large",
       [&] { WriteText(default_prefs, "{\"x\": \"" + std::string(kMaxProfileFile, 'x') + "\"}"); }, "chromium", {},
       {"Default", "Profile 1"}, {{default_prefs + " is larger than 8 MiB, not read"}, {}}},
      {"Local State a list", [&] { WriteText(local_state, "[1, 2]"); }, "chromium", {}, {}, {}},
      {"a profile name that leaves the root",
       [&] { WriteText(local_state, R"({"profile": {"info_cache": {"../x": {}, "Default": {}}}})"); }, "chromium",
       {local_state + " lists a profile \"../x\" that is not a directory's name"}, {"Default"}, {{}}},
      {"no Local State", [&] { fs::remove(local_state); }, "chromium", {}, {}, {}, false},
      {"extensions.json cut short", cut(ff_disabled), "firefox", {}, {"enabled", "disabled"},
       {{}, {ff_disabled + " does not parse: unexpected EOF"}}},
      {"a profile without a Path",
       [&] { WriteText(ff_ini, "[Profile0]\nName=x\nIsRelative=1\n\n[Profile1]\nName=y\nIsRelative=1\nPath=y\n"); },
       "firefox", {ff_ini + ": [Profile0] has no Path, passed over"}, {"y"}, {{}}},
      // Firefox stops at the first ProfileN without IsRelative.
      {"a gap in the numbering",
       [&] { WriteText(ff_ini, "\xEF\xBB\xBF; written by hand\r\n[Profile0]\r\nName = x \r\nIsRelative=1\r\nPath=x\r\n"
                               "[Profile2]\nName=z\nIsRelative=1\nPath=z\n"); },
       "firefox", {}, {"x"}, {{}}},
      {"no profiles.ini", [&] { fs::remove(ff_ini); }, "firefox", {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Populate();
    c.change();
    const Browser& b = *FindBrowser(c.browser);
    const ProfileTree tree = ReadProfiles(b, std::string(c.browser) == "chromium" ? Chromium() : Firefox());
    EXPECT_EQ(tree.present, c.present);
    EXPECT_EQ(tree.problems, c.tree_problems);
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> problems;
    for (const BrowserProfile& p : tree.profiles) {
      names.push_back(p.name);
      problems.push_back(p.problems);
    }
    EXPECT_EQ(names, c.profiles);
    EXPECT_EQ(problems, c.profile_problems);
  }
}

// The shapes Chromium writes elsewhere or wrote before: the settings in
// Secure Preferences (Windows), a packed extension's manifest kept in the
// entry, the older state and bit mask of disable reasons, and the entry
// kept for an external extension the user removed.
TEST_F(ProfileFixtures, ReadsChromiumsOtherShapes) {
  const std::string dir = PathOf(".config/chromium/Default");
  WriteText(dir + "/Preferences", R"({"extensions": {"settings": {
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa": {"state": 1, "location": 4, "path": "/nowhere"}}}})");
  WriteText(dir + "/Secure Preferences", R"({"extensions": {"settings": {
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa": {"location": 1, "from_webstore": true, "disable_reasons": [],
        "path": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/3.1_0",
        "manifest": {"name": "Packed", "version": "3.1", "permissions": ["nativeMessaging"]}},
      "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb": {"state": 0, "location": 1, "path": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/1_0",
        "granted_permissions": {"api": ["nativeMessaging"]}},
      "cccccccccccccccccccccccccccccccc": {"state": 1, "disable_reasons": 4, "location": 1,
        "manifest": {"name": "Off", "version": "2"}},
      "dddddddddddddddddddddddddddddddd": {"state": 2, "location": 2},
      "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee": {"location": 1, "path": "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee/0.9_0"}}}})");
  WriteText(dir + "/Extensions/eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee/0.9_0/manifest.json",
            R"({"name": "On disk", "version": "0.9", "permissions": ["nativeMessaging", {"fileSystem": ["write"]}]})");
  const ProfileTree tree = ReadProfiles(*FindBrowser("chromium"), Chromium());
  ASSERT_FALSE(tree.profiles.empty());
  EXPECT_EQ(Shown(tree.profiles[0]),
            (std::vector<std::string>{
                "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa \"Packed\" 3.1 enabled nativeMessaging",
                "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb \"\"  disabled nativeMessaging [its manifest " +
                    PathOf(".config/chromium/Default/Extensions/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/1_0/manifest.json") +
                    " is gone]",
                "cccccccccccccccccccccccccccccccc \"Off\" 2 disabled",
                "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee \"On disk\" 0.9 enabled nativeMessaging"}));
}

}  // namespace
}  // namespace tolvane::browsers
