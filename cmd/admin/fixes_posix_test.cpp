#include "cmd/admin/fixes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cmd/admin/admin_testing.h"

namespace tolvane::admin {
namespace {

using testutil::TempDir;

TEST(ShellWord, QuotesOnlyWhatTheShellWouldChange) {
  const struct Case {
    std::string word, quoted;
  } cases[] = {
      {"/etc/tolvane/tolvane-helper.conf", "/etc/tolvane/tolvane-helper.conf"},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},
      {"a@b.c", "a@b.c"},
      {"ACME & Co", "'ACME & Co'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"", "''"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellWord(c.word), c.quoted) << c.word;
}

// The access fixes name every path the inspection found, files and
// directories each with the change they need.
TEST(Fixes, NameEveryPathTheyChange) {
  TempDir tmp;
  const std::string file = tmp.Write("d/f", "x");
  const std::string dir = tmp.PathOf("d");
  EXPECT_EQ(FixClosedToOthers({file, dir}), "chmod a+r " + file + " && chmod a+x " + dir);
  EXPECT_EQ(FixClosedToOthers({dir}), "chmod a+x " + dir);
  EXPECT_EQ(FixForeignOwner({file, dir}), "chown root " + file + " " + dir);
  EXPECT_EQ(FixOpenToOthers({dir}), "chmod go-w " + dir);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(FixNotExecutable(file), "chmod a+x " + file);
  ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
  EXPECT_EQ(FixNotExecutable(file), "");
  // Only the package's own helper is registered from the package's list.
  EXPECT_EQ(PackageCallerFix(file, "a@b.c"), "");
}

}  // namespace
}  // namespace tolvane::admin
