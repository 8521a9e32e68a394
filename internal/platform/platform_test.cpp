#include "internal/platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::platform {
namespace {

TEST(JoinWindows, FollowsTheWindowsRules) {
  const struct Case {
    std::vector<std::string> in;
    std::string want;
  } cases[] = {
      {{"C:\\ProgramData\\Tolvane\\tolvane-helper", "tolvane-helper.conf"},
       "C:\\ProgramData\\Tolvane\\tolvane-helper\\tolvane-helper.conf"},
      {{"C:\\Users\\ann", "/AppData/Local/TolvaneZuzedo"}, "C:\\Users\\ann\\AppData\\Local\\TolvaneZuzedo"},
      {{"C:\\Windows\\Temp\\tolvane-helper", "tolvane-helper.log"},
       "C:\\Windows\\Temp\\tolvane-helper\\tolvane-helper.log"},
      {{"a", "", "b"}, "a\\b"},
      {{"a//b\\\\c", "./d"}, "a\\b\\c\\d"},
      {{"C:\\x\\..\\y", "."}, "C:\\y"},
      {{"\\\\server\\share", "dir"}, "\\\\server\\share\\dir"},
      {{"C:\\..\\x"}, "C:\\x"},
      {{"..", "a"}, "..\\a"},
      {{"", ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(JoinWindows(c.in), c.want);
  }
}

TEST(JoinPosix, CleansLikeJoin) {
  EXPECT_EQ(JoinPosix({"/home/ann", "/.local/state/TolvaneZuzedo"}), "/home/ann/.local/state/TolvaneZuzedo");
  EXPECT_EQ(JoinPosix({"/a/./b/../c/", "d"}), "/a/c/d");
  EXPECT_EQ(JoinPosix({"/..", "x"}), "/x");
}

// Paths that are clean already come back as they are; any element that is
// empty, "." or "..", anywhere, still gets cleaned.
TEST(JoinPosix, CleanPathsAndAlmostCleanOnes) {
  struct Case {
    std::vector<std::string> in;
    std::string want;
  } cases[] = {
      {{"/home/ann/.local", "state"}, "/home/ann/.local/state"},
      {{"a/b", "c"}, "a/b/c"},
      {{"/"}, "/"},
      {{"/", "x"}, "/x"},
      {{"a/"}, "a"},
      {{"a", "."}, "a"},
      {{".", "a"}, "a"},
      {{"..", "a"}, "../a"},
      {{"a/..", "b"}, "b"},
      {{"a", ".."}, "."},
      {{"/a/...", "b"}, "/a/.../b"},
      {{"/a/.b", "c."}, "/a/.b/c."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(JoinPosix(c.in), c.want);
  }
}

TEST(FileTable, WindowsRows) {
  EXPECT_EQ(WindowsConfig().GetPath(ConfigFileType), "C:\\ProgramData\\Tolvane\\tolvane-helper");
  EXPECT_EQ(WindowsConfig().GetEntry(ConfigFileType).Name, "tolvane-helper.conf");
  EXPECT_EQ(WindowsConfig().GetEntry(ConfigFileType).Mode, 0644u);
  EXPECT_EQ(WindowsConfig().GetEntry(ExecutableFileType).Name, "tolvane-helper.exe");
  EXPECT_EQ(WindowsConfig().GetEntry(ExecutableFileType).Mode, 493u);
  EXPECT_EQ(WindowsConfig().GetEntry(LogFileType).Name, "tolvane-helper.log");
  EXPECT_EQ(WindowsConfig().GetPath(LogFileType), "C:\\Windows\\Temp\\tolvane-helper");
  EXPECT_EQ(WindowsConfig().GetEntry(LogFileType).Mode, 484u);
  EXPECT_TRUE(WindowsConfig().GetEntry(LogFileType).Content.empty());
  EXPECT_FALSE(WindowsConfig().GetEntry(LogFileType).ContentWrite);
}

}  // namespace
}  // namespace tolvane::platform
