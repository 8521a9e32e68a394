// The companion's two commands (main.cpp describes them), for its main and
// for the tests' build of it (tests/fetch), which alone chooses settings
// other than the production ones.
#pragma once

#include <string_view>
#include <vector>

#include "shared/httpclient/settings.h"

namespace tolvane::fetch {

// Runs the command line `args` (the words after the program's name), a
// request with the client's `settings`; returns the exit status.
int Main(const std::vector<std::string_view>& args, const httpclient::Settings& settings);

}  // namespace tolvane::fetch
