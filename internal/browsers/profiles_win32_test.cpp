#include <string>

#include <gtest/gtest.h>

#include "internal/browsers/profiles.h"

namespace tolvane::browsers {
namespace {

// Another account's profile folders, below its profile where Windows keeps
// its known folders unless moved: Local for the Chromium family, Roaming
// for Firefox.
TEST(ProfileRoots, OfAnotherAccountAreBelowItsProfile) {
  EXPECT_EQ(ProfileRootOf(*FindBrowser("chrome"), "C:\\Users\\alice"),
            "C:\\Users\\alice\\AppData\\Local\\Google\\Chrome\\User Data");
  EXPECT_EQ(ProfileRootOf(*FindBrowser("firefox"), "C:\\Users\\alice"),
            "C:\\Users\\alice\\AppData\\Roaming\\Mozilla\\Firefox");
  EXPECT_FALSE(ProfileRoot(*FindBrowser("edge")).empty());
}

}  // namespace
}  // namespace tolvane::browsers
