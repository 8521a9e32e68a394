#include "internal/diagnosis/start_check.h"

#include "cmd/admin/output.h"

#include <gtest/gtest.h>

namespace tolvane::admin {
using diagnosis::CheckStart;
using diagnosis::JudgeStartForInstall;
using namespace ::tolvane::browsers;
namespace {

const HostStart kThroughCmd{os::StartWay::ThroughCmd, "policy NativeHostsExecutablesLaunchDirectly is not set", false};
const HostStart kEither{os::StartWay::ThroughCmd, "policy NativeHostsExecutablesLaunchDirectly is not set", true};
const HostStart kDirect{
    os::StartWay::Direct,
    "policy NativeHostsExecutablesLaunchDirectly is true in HKLM\\Software\\Policies\\Google\\Chrome", false};
const HostStart kFirefox{os::StartWay::Firefox, "", false};
// %PATH% is set wherever the tests run.
const std::string kExpands = "C:\\100%PATH%\\tolvane-helper.exe";
const std::string kTooLong = "C:\\" + std::string(260, 'd') + "\\tolvane-helper.exe";

TEST(CheckStart, SaysHowEachBrowserStartsTheHelperAndWhetherThatReachesIt) {
  const Browser& chrome = *FindBrowser("chrome");
  const Browser& edge = *FindBrowser("edge");
  const Browser& firefox = *FindBrowser("firefox");
  const std::string policy_fix = LaunchDirectlyFix(chrome);
  const struct Case {
    const Browser* browser;
    HostStart start;
    std::string helper;
    std::string line;
    std::string fix;
  } cases[] = {
      {&chrome, kThroughCmd, "C:\\Tom&Jerry\\tolvane-helper.exe",
       "ok   chrome: starts the helper through cmd.exe (policy NativeHostsExecutablesLaunchDirectly is not set), "
       "which reaches C:\\Tom&Jerry\\tolvane-helper.exe",
       ""},
      {&edge, kEither, "C:\\T\\tolvane-helper.exe",
       "ok   edge: starts the helper through cmd.exe or directly (policy NativeHostsExecutablesLaunchDirectly is not "
       "set: Edge rolls the direct start out in stages), which reaches C:\\T\\tolvane-helper.exe",
       ""},
      {&chrome, kDirect, kExpands,
       "ok   chrome: starts the helper directly (policy NativeHostsExecutablesLaunchDirectly is true in "
       "HKLM\\Software\\Policies\\Google\\Chrome), which reaches " +
           kExpands,
       ""},
      {&firefox, kFirefox, kExpands,
       "ok   firefox: starts the helper directly, as Firefox starts every .exe, which reaches " + kExpands, ""},
      {&chrome, kThroughCmd, kExpands,
       "FAIL chrome: starts the helper through cmd.exe (policy NativeHostsExecutablesLaunchDirectly is not set), "
       "which cannot start " +
           kExpands +
           ": cmd.exe replaces %PATH% in it with the value of PATH, and finds no "
           "such program (the browser says \"Native host has exited.\" or \"Error when communicating with the native "
           "messaging host.\")",
       "move the helper to where its path has no %PATH% in it and register it from there (tolvane-admin install "
       "--helper <its new path> ...)" +
           (policy_fix.empty() ? "" : ", or let chrome start it directly: " + policy_fix)},
      {&firefox, kFirefox, kTooLong,
       "FAIL firefox: starts the helper directly, as Firefox starts every .exe, which cannot start " + kTooLong +
           ": its path is 282 characters long, and Windows starts no program by a path of 260 (MAX_PATH) "
           "characters or more (the browser says \"An unexpected error occurred\")",
       "move the helper to where its path has fewer than 260 characters and register it from there (tolvane-admin "
       "install --helper <its new path> ...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<Line> line = CheckStart(*c.browser, c.start, c.helper, "k");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(FormatLine(*line), c.line);
    EXPECT_EQ(line->fix, c.fix);
    EXPECT_EQ(line->check, "start");
    EXPECT_EQ(line->key, c.fix.empty() ? "" : "k");
  }
  EXPECT_FALSE(CheckStart(chrome, HostStart{}, kExpands, "k").has_value())
      << "nothing to judge where browsers start it themselves";
}

TEST(JudgeStartForInstall, RefusesUnlessForced) {
  const Browser& chrome = *FindBrowser("chrome");
  EXPECT_FALSE(JudgeStartForInstall(chrome, kThroughCmd, "C:\\T\\tolvane-helper.exe", false).has_value());
  EXPECT_FALSE(JudgeStartForInstall(chrome, kDirect, kExpands, false).has_value());
  const std::optional<Line> refused = JudgeStartForInstall(chrome, kThroughCmd, kExpands, false);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(FormatLine(*refused),
            "FAIL chrome: not registered: chrome starts the helper through cmd.exe (policy "
            "NativeHostsExecutablesLaunchDirectly is not set), which cannot start " +
                kExpands +
                ": cmd.exe replaces %PATH% in it with the value of PATH, and finds no such program (the browser "
                "would say \"Native host has exited.\" or \"Error when communicating with the native messaging "
                "host.\")");
  EXPECT_TRUE(refused->fix.ends_with(", or register it anyway with --force")) << refused->fix;
  const std::optional<Line> forced = JudgeStartForInstall(chrome, kThroughCmd, kExpands, true);
  ASSERT_TRUE(forced.has_value());
  EXPECT_EQ(forced->mark, Mark::Warn);
  EXPECT_TRUE(forced->detail.starts_with("registered with --force although chrome starts the helper through cmd.exe"))
      << forced->detail;
}

}  // namespace
}  // namespace tolvane::admin
