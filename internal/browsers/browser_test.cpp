#include "internal/browsers/browser.h"

#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane::browsers {
namespace {

TEST(Browsers, KnowsTheBrowsers) {
  ASSERT_EQ(Browsers().size(), 8u);
  EXPECT_EQ(BrowserNames(), "chrome, chromium, edge, firefox, chrome-beta, chrome-dev, brave or chrome-for-testing");
  EXPECT_EQ(FindBrowser("brave")->family, Family::Chromium);
  EXPECT_EQ(FindBrowser("edge")->registry_key(), std::string("Software\\Microsoft\\Edge"));
  EXPECT_EQ(FindBrowser("firefox")->family, Family::Firefox);
  EXPECT_EQ(FindBrowser("chromium")->user_dir, std::string(".config/chromium/NativeMessagingHosts"));
  EXPECT_EQ(FindBrowser("Chrome"), nullptr);
  // chrome, chrome-beta and chrome-dev share a directory on Linux, and
  // chrome-for-testing their key on Windows; chromium and brave both.
  EXPECT_EQ(SharedRegistrationNames(), "chrome's channels, chromium and brave");
}

// Chrome for Testing's places, as Chromium's chrome_paths.cc and
// policy_paths.cc give them for its branding.
TEST(Browsers, ChromeForTestingHasPlacesOfItsOwn) {
  const Browser* b = FindBrowser("chrome-for-testing");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->family, Family::Chromium);
  EXPECT_EQ(b->user_dir, std::string(".config/google-chrome-for-testing/NativeMessagingHosts"));
  EXPECT_EQ(b->system_dir, std::string("/etc/opt/chrome_for_testing/native-messaging-hosts"));
  EXPECT_EQ(b->policy_dir, std::string("/etc/opt/chrome_for_testing/policies/managed"));
  // Neither Chrome- nor Chromium-branded: on Windows only Chrome's key.
  EXPECT_EQ(b->registry_key(), std::string("Software\\Google\\Chrome"));
  EXPECT_EQ(b->registry_keys[1], nullptr);
}

// Each row is whole: what install and diagnose read of it is there.
TEST(Browsers, EveryRowIsComplete) {
  std::set<std::string> names;
  for (const Browser& b : Browsers()) {
    SCOPED_TRACE(b.name);
    EXPECT_TRUE(names.insert(b.name).second) << "a name twice";
    EXPECT_FALSE(std::string(b.user_dir).empty());
    EXPECT_EQ(std::string(b.system_dir).rfind('/', 0), 0u);
    EXPECT_NE(b.registry_key(), nullptr);
    EXPECT_FALSE(std::string(b.windows_places).empty());
    EXPECT_FALSE(BrowserTexts(b.family, BrowserError::NotFound).empty());
  }
}

TEST(Browsers, QuoteTheBrowsersOwnTexts) {
  using ::testing::ElementsAre;
  EXPECT_THAT(BrowserTexts(Family::Chromium, BrowserError::Forbidden),
              ElementsAre("Access to the specified native messaging host is forbidden."));
  EXPECT_THAT(BrowserTexts(Family::Firefox, BrowserError::Forbidden),
              ElementsAre("No such native application com.tolvane.helper"));
  EXPECT_THAT(BrowserTexts(Family::Chromium, BrowserError::Exited),
              ElementsAre("Native host has exited.", "Error when communicating with the native messaging host."));
}

}  // namespace
}  // namespace tolvane::browsers
