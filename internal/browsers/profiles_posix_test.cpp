#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "internal/browsers/places.h"
#include "internal/browsers/profiles.h"

namespace tolvane::browsers {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for the length of a test, and puts them back.
class Environment {
 public:
  void Set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = ::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class ProfileRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = (fs::temp_directory_path() / ("profiles_posix_test_" + std::to_string(std::random_device{}()))).string();
    fs::create_directories(home_);
    for (const char* name : {"XDG_CONFIG_HOME", "CHROME_CONFIG_HOME", "MOZ_LEGACY_HOME", "MOZ_APP_DATA"}) {
      env_.Set(name, std::nullopt);
    }
    env_.Set("HOME", home_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  std::string home_;
  Environment env_;
};

// Firefox keeps its profiles where its nsXREDirProvider puts them: the
// legacy ~/.mozilla/firefox while it exists or MOZ_LEGACY_HOME=1 asks for
// it, else below the XDG configuration directory (a relative one passed
// over), MOZ_APP_DATA before all. A ~/.mozilla holding only the
// native-messaging hosts leaves it in the XDG place, as firefox-esr 153
// does. The Chromium family keeps its beside its manifest directory.
TEST_F(ProfileRoots, AreWhereTheBrowserPutsThem) {
  const struct Case {
    const char* name;
    const char* browser;
    std::vector<const char*> dirs;  // below the home
    std::map<std::string, std::string> env;
    std::string want;  // below the home unless absolute
  } cases[] = {
      {"fresh", "firefox", {}, {}, ".config/mozilla/firefox"},
      {"only the hosts in ~/.mozilla", "firefox", {".mozilla/native-messaging-hosts"}, {}, ".config/mozilla/firefox"},
      {"legacy", "firefox", {".mozilla/firefox", ".config/mozilla/firefox"}, {}, ".mozilla/firefox"},
      {"legacy asked for", "firefox", {}, {{"MOZ_LEGACY_HOME", "1"}}, ".mozilla/firefox"},
      {"XDG_CONFIG_HOME", "firefox", {}, {{"XDG_CONFIG_HOME", "/xdg"}}, "/xdg/mozilla/firefox"},
      {"a relative XDG_CONFIG_HOME", "firefox", {}, {{"XDG_CONFIG_HOME", "xdg"}}, ".config/mozilla/firefox"},
      {"MOZ_APP_DATA", "firefox", {".mozilla/firefox"}, {{"MOZ_APP_DATA", "/data"}}, "/data"},
      {"chromium", "chromium", {}, {}, ".config/chromium"},
      {"chromium, XDG_CONFIG_HOME", "chromium", {}, {{"XDG_CONFIG_HOME", "/xdg"}}, "/xdg/chromium"},
      {"brave, CHROME_CONFIG_HOME", "brave", {}, {{"CHROME_CONFIG_HOME", "/cch"}}, "/cch/BraveSoftware/Brave-Browser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    for (const char* d : c.dirs) fs::create_directories(fs::path(home_) / d);
    for (const char* name : {"XDG_CONFIG_HOME", "CHROME_CONFIG_HOME", "MOZ_LEGACY_HOME", "MOZ_APP_DATA"}) {
      env_.Set(name, c.env.count(name) ? std::optional<std::string>(c.env.at(name)) : std::nullopt);
    }
    EXPECT_EQ(ProfileRoot(*FindBrowser(c.browser)), c.want[0] == '/' ? c.want : home_ + "/" + c.want);
  }
}

// For another account, whose environment is not known: its defaults, and
// Firefox's legacy place when it holds the list of profiles.
TEST_F(ProfileRoots, OfAnotherAccountAreItsDefaults) {
  env_.Set("XDG_CONFIG_HOME", "/xdg");
  const Browser& firefox = *FindBrowser("firefox");
  EXPECT_EQ(ProfileRootOf(*FindBrowser("chrome"), home_), home_ + "/.config/google-chrome");
  EXPECT_EQ(ProfileRootOf(firefox, home_), home_ + "/.config/mozilla/firefox");
  fs::create_directories(home_ + "/.mozilla/firefox");
  std::ofstream(home_ + "/.mozilla/firefox/profiles.ini") << "[General]\n";
  EXPECT_EQ(ProfileRootOf(firefox, home_), home_ + "/.mozilla/firefox");
}

// Firefox's profiles in the XDG place show that it is installed, though
// ~/.mozilla is not there.
TEST_F(ProfileRoots, XdgProfilesShowFirefoxIsPresent) {
  const Browser& firefox = *FindBrowser("firefox");
  std::string looked;
  fs::create_directories(home_ + "/.config/mozilla/firefox");
  EXPECT_TRUE(BrowserPresent(firefox, &looked)) << looked;
  fs::remove_all(home_ + "/.config");
  if (BrowserPresent(firefox, &looked)) GTEST_SKIP() << "a Firefox program is installed here";
  EXPECT_EQ(looked.rfind("no " + home_ + "/.mozilla, no " + home_ + "/.config/mozilla/firefox, no /usr/bin/firefox", 0),
            0u)
      << looked;
}

// Another account's profile files are its data: a link in them is not
// followed, and a profile it lists outside its home is not read; this
// account's own are read as they are.
TEST_F(ProfileRoots, AnotherAccountsLinksAreNotFollowed) {
  const std::string outside = home_ + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/Preferences") << R"({"extensions": {"settings": {}}})";
  std::ofstream(outside + "/extensions.json") << R"({"addons": []})";
  const std::string chromium = home_ + "/.config/chromium";
  fs::create_directories(chromium + "/Default");
  std::ofstream(chromium + "/Local State") << R"({"profile": {"info_cache": {"Default": {}}}})";
  fs::create_symlink(outside + "/Preferences", chromium + "/Default/Preferences");
  const std::string firefox = home_ + "/.config/mozilla/firefox";
  fs::create_directories(firefox);
  std::ofstream(firefox + "/profiles.ini") << "[Profile0]\nName=out\nIsRelative=0\nPath=" + outside + "\n";
  const struct Case {
    const char* browser;
    std::string root, problem;
  } cases[] = {
      {"chromium", chromium,
       chromium + "/Default/Preferences is a symbolic link, not followed"},
      {"firefox", firefox, "open " + outside + "/extensions.json: not below " + home_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    const ProfileTree theirs = ReadProfiles(*FindBrowser(c.browser), c.root, ProfileFiles{home_});
    ASSERT_EQ(theirs.profiles.size(), 1u);
    EXPECT_EQ(theirs.profiles[0].problems, std::vector<std::string>{c.problem});
    const ProfileTree ours = ReadProfiles(*FindBrowser(c.browser), c.root);
    ASSERT_EQ(ours.profiles.size(), 1u);
    EXPECT_TRUE(ours.profiles[0].problems.empty()) << ours.profiles[0].problems[0];
  }
  fs::remove_all(outside);
}

}  // namespace
}  // namespace tolvane::browsers
