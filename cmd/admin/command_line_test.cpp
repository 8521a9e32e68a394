#include "cmd/admin/command_line.h"

#include <gtest/gtest.h>

namespace tolvane::admin {
namespace {

const std::vector<std::string> kSingle = {"--helper", "--dir"};
const std::vector<std::string> kValued = {"--helper", "--dir", "--origin"};

TEST(CommandLine, RefusesARepeatedSingleValuedOption) {
  const struct Case {
    std::vector<std::string> args;
    std::string err;  // "" when accepted
  } cases[] = {
      {{"--helper", "a", "--dir", "b"}, ""},
      {{"--origin", "x", "--origin", "y"}, ""},
      {{"--helper", "a", "--origin", "o", "--helper", "b"}, "--helper is given twice (it takes one value)"},
      {{"--dir", "a", "--dir", "a"}, "--dir is given twice (it takes one value)"},
      // A value that looks like an option is a value.
      {{"--origin", "--helper", "--helper", "a"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string err;
    EXPECT_EQ(CheckSingleValued(c.args, kSingle, kValued, &err), c.err.empty());
    EXPECT_EQ(err, c.err);
  }
}

TEST(CommandLine, FindsAskingForHelp) {
  EXPECT_TRUE(WantsHelp({"--help"}, kValued));
  EXPECT_TRUE(WantsHelp({"--origin", "x", "-h"}, kValued));
  EXPECT_FALSE(WantsHelp({"--origin", "-h"}, kValued));
  EXPECT_FALSE(WantsHelp({"--system"}, kValued));
}

}  // namespace
}  // namespace tolvane::admin
