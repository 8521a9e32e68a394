// How a browser starts a host program on this machine, from its row of the
// table and its policies, and which program paths that start cannot reach:
// install refuses to register one for that browser (unless forced), diagnose
// says so with the browser's words, and the version exchange starts the
// helper the same way (os::StartWay). start_posix.cpp and start_win32.cpp
// each define HowStarts and LaunchDirectlyFix; the judging is start.cpp's.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/browsers/browser.h"
#include "internal/browsers/policy.h"
#include "shared/os/spawn.h"

namespace tolvane::browsers {

struct HostStart {
  // Plain where the browsers start the host itself (Linux), with nothing to
  // judge; on Windows the browser's way.
  os::StartWay way = os::StartWay::Plain;
  // What decided it, for people: "policy NativeHostsExecutablesLaunchDirectly
  // is true in HKLM\...", "... is not set"; "" where the row alone does.
  std::string policy;
  // Edge with the policy not set: it may start the host either way (way is
  // then ThroughCmd, the one that reaches fewer paths).
  bool either = false;
};

// How `b` starts a host here, with its policies as ReadPolicies read them
// (the first place that sets NativeHostsExecutablesLaunchDirectly decides).
HostStart HowStarts(const Browser& b, const std::vector<PolicySource>& sources);

// "through cmd.exe", "directly", "through cmd.exe or directly" ("" for Plain).
std::string StartText(const HostStart& start);

// Why a host at `path` cannot be started so, and what the browser then
// says.
struct Unreachable {
  std::string why;      // "cmd.exe replaces %PATH% in it with the value of PATH, ..."
  std::string instead;  // what a path that would do has: "no %PATH% in it"
  // Whether starting it directly (LaunchDirectlyFix) gets past it.
  bool only_through_cmd = true;
  BrowserError error = BrowserError::Exited;
};
// Whether a program at `path` (UTF-8) cannot be started so, with *u saying
// why. Found by starting the helper from every kind of directory under
// Wine (tests/process/launch_test.cpp):
//   - through cmd.exe, every %NAME% whose NAME is a variable set in the
//     environment (or one cmd.exe makes up itself, CD, DATE, RANDOM...), with
//     or without :~ or := after it, is replaced by its value, and cmd.exe
//     then finds no such program; a % without a set variable is left alone;
//   - cmd.exe finds no program by a path of 259 characters or more;
//   - nothing is started by a path of MAX_PATH (260) characters or more.
// `is_set` says whether an environment variable is set; by default ours,
// the browser's when it runs as the same account.
bool CannotStart(const HostStart& start, const std::string& path, Unreachable* u,
                 const std::function<bool(std::string_view name)>& is_set = nullptr);

// The command that makes `b` start hosts directly, which cmd.exe then no
// longer stands in the way of; "" where there is none (Linux, Firefox).
std::string LaunchDirectlyFix(const Browser& b);

}  // namespace tolvane::browsers
