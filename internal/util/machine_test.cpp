#include "internal/util/machine.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::util {
namespace {

TEST(GenerateMachineID, IsACanonicalVersion4UUID) {
  const std::string id = GenerateMachineID();
  SCOPED_TRACE(id);
  ASSERT_EQ(id.size(), 36u);
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << "at " << i;
    } else {
      EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << "at " << i;
    }
  }
  EXPECT_EQ(id[14], '4');
}

TEST(GenerateMachineID, SetsTheRFC4122VariantEveryTime) {
  // The variant digit is one of 8, 9, a, b; with random input a missing
  // mask shows up within a few dozen draws.
  for (int i = 0; i < 64; ++i) {
    const std::string id = GenerateMachineID();
    SCOPED_TRACE(id);
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id[14], '4');
  }
}

TEST(GenerateMachineID, TwoCallsDiffer) { EXPECT_NE(GenerateMachineID(), GenerateMachineID()); }

}  // namespace
}  // namespace tolvane::util
