// What the admin tool's unit tests share: a private directory per test
// (os_testing.h) and reports turned into text, so that a failing
// expectation shows the lines.
#pragma once

#include <string>
#include <vector>

#include "cmd/admin/output.h"
#include "shared/os/os_testing.h"

namespace tolvane::admin::testutil {

using tolvane::testutil::ReadFile;
using tolvane::testutil::TempDir;

inline std::vector<std::string> Texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(FormatLine(l));
  return out;
}

}  // namespace tolvane::admin::testutil
