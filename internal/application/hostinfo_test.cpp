#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/application/identity.h"
#include "shared/os/os.h"

namespace tolvane::application {
namespace {

// Lookups that record being asked and succeed or fail as told.
struct FakeDiscovery {
  bool host_ok = true, user_ok = true, asset_ok = true;
  std::vector<std::string> asked;

  Discovery Make() {
    auto lookup = [this](const char* name, const bool* ok) {
      return [this, name, ok](std::string* value, std::string* err) {
        asked.push_back(name);
        if (!*ok) {
          *err = std::string(name) + " failed";
          return false;
        }
        *value = std::string("found ") + name;
        return true;
      };
    };
    return Discovery{lookup("host", &host_ok), lookup("user", &user_ok), lookup("asset", &asset_ok)};
  }
};

config::Config Pinning(std::optional<std::string> host, std::optional<std::string> user,
                       std::optional<std::string> asset) {
  config::Config cfg;
  cfg.Overrides.AssetInfo = {std::move(host), std::move(user), std::move(asset)};
  return cfg;
}

TEST(GetHostInfo, PinnedFactsWinAndOnlyLookupsFail) {
  const std::optional<std::string> none;
  const struct Case {
    const char* name;
    config::Config cfg;
    bool host_ok, user_ok, asset_ok;
    HostInfo want;
    std::vector<std::string> errors;
    std::vector<std::string> asked;
  } cases[] = {
      {"everything pinned: no lookup at all, even where it would fail", Pinning("h", "dom\\u", "a"), false, false,
       false, {"h", "dom\\u", "a"}, {}, {}},
      {"an empty pinned text pins", Pinning("", none, none), true, true, true, {"", "found user", "found asset"}, {},
       {"user", "asset"}},
      {"nothing pinned, everything found", Pinning(none, none, none), true, true, true,
       {"found host", "found user", "found asset"}, {}, {"host", "user", "asset"}},
      {"user and asset fail: the user's error first", Pinning(none, none, none), true, false, false,
       {"found host", "", ""}, {"user failed", "asset failed"}, {"host", "user", "asset"}},
      {"every lookup fails: three errors in order", Pinning(none, none, none), false, false, false, {"", "", ""},
       {"host failed", "user failed", "asset failed"}, {"host", "user", "asset"}},
      {"a pinned fact between two failures", Pinning(none, "u", none), false, false, false, {"", "u", ""},
       {"host failed", "asset failed"}, {"host", "asset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDiscovery fake{c.host_ok, c.user_ok, c.asset_ok, {}};
    std::vector<std::string> errors;
    HostInfo got = GetHostInfoWith(c.cfg, fake.Make(), &errors);
    EXPECT_EQ(got.Hostname, c.want.Hostname);
    EXPECT_EQ(got.Username, c.want.Username);
    EXPECT_EQ(got.AssetID, c.want.AssetID);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(fake.asked, c.asked);
  }
}

TEST(GetHostInfo, AppendsToTheCallersList) {
  FakeDiscovery fake{false, true, true, {}};
  std::vector<std::string> errors{"earlier"};
  GetHostInfoWith(config::Config{}, fake.Make(), &errors);
  EXPECT_EQ(errors, (std::vector<std::string>{"earlier", "host failed"}));
}

// Each standard-error log line with its date and time cut off.
std::string WithoutDates(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) out += (line.size() >= 20 ? line.substr(20) : line) + "\n";
  return out;
}

// The announcements go to the standard-error log, which a child process
// shows best: the log keeps its standard-error handle from its first line.
TEST(GetHostInfoDeathTest, AnnouncesEachPinnedFactInOrder) {
  const struct Case {
    config::Config cfg;
    std::string lines;
  } cases[] = {
      {Pinning("h", "dom\\u", "a"),
       "Overriding discovered hostname with: h\n"
       "Overriding discovered user with: dom\\u\n"
       "Overriding discovered assetid with: a\n"},
      {Pinning("", std::nullopt, ""),
       "Overriding discovered hostname with: \n"
       "Overriding discovered assetid with: \n"},
      {Pinning(std::nullopt, "%d 100%", std::nullopt), "Overriding discovered user with: %d 100%\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EXIT(
        {
          FakeDiscovery fake;
          std::vector<std::string> errors;
          GetHostInfoWith(c.cfg, fake.Make(), &errors);
          os::ExitNow(0);
        },
        testing::ExitedWithCode(0), testing::ResultOf(WithoutDates, testing::Eq(c.lines)));
  }
}

}  // namespace
}  // namespace tolvane::application
