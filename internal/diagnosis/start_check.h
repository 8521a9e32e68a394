// What the way a browser starts the helper (browsers::HowStarts) means for
// install and diagnose: a helper path that a browser cannot start its way
// is not registered for it unless forced, and diagnose says so for each
// browser, with the browser's words and the fix.
#pragma once

#include <optional>
#include <string>

#include "internal/diagnosis/finding.h"
#include "internal/browsers/start.h"

namespace tolvane::diagnosis {

// Diagnose's line (check "start") for `b` starting `helper` as `start`
// says; none where there is nothing to judge (Linux). A failure is the
// cause `key`, which the version exchange that follows it names.
std::optional<Finding> CheckStart(const browsers::Browser& b, const browsers::HostStart& start, const std::string& helper,
                               const std::string& key);

// Install's judgement of registering `helper` for `b`: none when `b` can
// start it; otherwise a failure, the registration left out (with `force`, a
// warning beside it).
std::optional<Finding> JudgeStartForInstall(const browsers::Browser& b, const browsers::HostStart& start,
                                         const std::string& helper, bool force);

}  // namespace tolvane::diagnosis
