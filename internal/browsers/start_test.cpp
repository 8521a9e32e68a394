/*
 * Pins what CannotStart and StartText answer for each way a browser can start the host. The first
 * test runs a table of paths through CannotStart and compares its verdict and reason; the second
 * checks the other fields it fills in an Unreachable; the last covers the wording of StartText.
 * IsSet stands in for the environment, so the verdicts on %NAME% do not depend on the variables of
 * the machine running the tests.
 */
#include "internal/browsers/start.h"

#include <gtest/gtest.h>

namespace tolvane::browsers {
namespace {

// The variables set in the environment these cases are judged against.
bool IsSet(std::string_view name) { return name == "PATH" || name == "USERNAME"; }

// The fixed parts of most paths take 22 characters, 3 for the drive and 19 for the program's name
// with its backslash. So 236 d's make 258, the longest cmd.exe takes, and 237 make 259, the
// longest for a direct start; one more d reaches 260 and is refused.
TEST(CannotStart, JudgesAPathAsEachWayOfStartingReadsIt) {
  const HostStart cmd{os::StartWay::ThroughCmd, "policy NativeHostsExecutablesLaunchDirectly is not set", false};
  const HostStart direct{os::StartWay::Direct, "", false};
  const HostStart firefox{os::StartWay::Firefox, "", false};
  const std::string long259 = "C:\\" + std::string(240, 'd') + "\\tolvane-helper.exe";  // 3 + 240 + 19 = 262
  const struct Case {
    std::string path;
    // A default HostStart names no way of starting, so no length limit applies: the last row
    // passes with 262 characters.
    HostStart start;
    std::string why;  // "" when it can be started so
  } cases[] = {
      {"C:\\Program Files\\Tolvane\\tolvane-helper.exe", cmd, ""},
      {"C:\\Tom&Jerry\\a^b\\(x)\\x!y\\a,b;c=d\\tolvane-helper.exe", cmd, ""},
      {"C:\\100%PATH%\\tolvane-helper.exe", cmd,
       "cmd.exe replaces %PATH% in it with the value of PATH, and finds no such program"},
      {"C:\\100%PATH%\\tolvane-helper.exe", direct, ""},
      {"C:\\100%PATH%\\tolvane-helper.exe", firefox, ""},
      // Only a name that is set, or one cmd.exe makes up, is replaced; its
      // closing % may open the next name.
      {"C:\\50%NOT_SET%\\100%\\a%%b\\tolvane-helper.exe", cmd, ""},
      {"C:\\50%NOT_SET%USERNAME%\\tolvane-helper.exe", cmd,
       "cmd.exe replaces %USERNAME% in it with the value of USERNAME, and finds no such program"},
      {"C:\\a%cd%b\\tolvane-helper.exe", cmd,
       "cmd.exe replaces %cd% in it with the value of cd, and finds no such program"},
      {"C:\\x%PATH:~0,1%y\\tolvane-helper.exe", cmd,
       "cmd.exe replaces %PATH:~0,1% in it with the value of PATH, and finds no such program"},
      // Lengths in UTF-16 code units: an emoji is two.
      {"C:\\" + std::string(236, 'd') + "\\tolvane-helper.exe", cmd, ""},
      {"C:\\" + std::string(235, 'd') + "\xF0\x9F\x98\x80\\tolvane-helper.exe", cmd,
       "its path is 259 characters long, and cmd.exe finds no program by a path of 259 characters or more"},
      {"C:\\" + std::string(237, 'd') + "\\tolvane-helper.exe", direct, ""},
      {"C:\\" + std::string(238, 'd') + "\\tolvane-helper.exe", firefox,
       "its path is 260 characters long, and Windows starts no program by a path of 260 (MAX_PATH) characters or "
       "more"},
      {long259, HostStart{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.start.way)) + " " + c.path);
    // Fresh for each row, so a reason left by an earlier refusal cannot show up in a row that
    // expects "".
    Unreachable u;
    EXPECT_EQ(CannotStart(c.start, c.path, &u, IsSet), !c.why.empty());
    EXPECT_EQ(u.why, c.why);
  }
}

TEST(CannotStart, SaysWhatWouldDoAndWhatTheBrowserSays) {
  // Shared by the three calls on purpose of the checks below: each refusal has to set the fields
  // anew, as only_through_cmd goes from true to false and error from Exited to FailedToStart and
  // back.
  Unreachable u;
  ASSERT_TRUE(CannotStart({os::StartWay::ThroughCmd, "", false}, "C:\\100%PATH%\\h.exe", &u, IsSet));
  EXPECT_EQ(u.instead, "no %PATH% in it");
  EXPECT_TRUE(u.only_through_cmd);
  EXPECT_EQ(u.error, BrowserError::Exited);
  // 3 + 300 + 6 = 309 characters, over the limit of both ways, so only the error tells them apart.
  const std::string long_path = "C:\\" + std::string(300, 'd') + "\\h.exe";
  ASSERT_TRUE(CannotStart({os::StartWay::Direct, "", false}, long_path, &u, IsSet));
  EXPECT_EQ(u.instead, "fewer than 260 characters");
  EXPECT_FALSE(u.only_through_cmd) << "starting it directly gets no further";
  EXPECT_EQ(u.error, BrowserError::FailedToStart);
  ASSERT_TRUE(CannotStart({os::StartWay::ThroughCmd, "", false}, long_path, &u, IsSet));
  EXPECT_EQ(u.error, BrowserError::Exited) << "cmd.exe starts, and ends";
}

// The `either` flag adds "or directly" to the cmd.exe wording, Firefox's way reads the same as a
// direct start, and a default HostStart gives an empty text.
TEST(StartText, NamesTheWay) {
  EXPECT_EQ(StartText({os::StartWay::ThroughCmd, "", false}), "through cmd.exe");
  EXPECT_EQ(StartText({os::StartWay::ThroughCmd, "", true}), "through cmd.exe or directly");
  EXPECT_EQ(StartText({os::StartWay::Direct, "", false}), "directly");
  EXPECT_EQ(StartText({os::StartWay::Firefox, "", false}), "directly");
  EXPECT_EQ(StartText({}), "");
}

}  // namespace
}  // namespace tolvane::browsers
