// Windows: the Chromium family through cmd.exe unless its policy
// NativeHostsExecutablesLaunchDirectly is on (Edge, while it is not set,
// either way), Firefox directly (spawn_win32.cpp starts each so).
#include "internal/browsers/start.h"

namespace tolvane::browsers {

HostStart HowStarts(const Browser& b, const std::vector<PolicySource>& sources) {
  HostStart start;
  if (b.windows_start == WindowsStart::Direct) {
    start.way = os::StartWay::Firefox;
    return start;
  }
  for (const PolicySource& s : sources) {
    if (!s.problem.empty() || !s.policy.launch_directly) continue;
    const bool on = *s.policy.launch_directly;
    start.way = on ? os::StartWay::Direct : os::StartWay::ThroughCmd;
    start.policy =
        std::string("policy NativeHostsExecutablesLaunchDirectly is ") + (on ? "true" : "false") + " in " + s.where;
    return start;
  }
  start.way = os::StartWay::ThroughCmd;
  start.either = b.windows_start == WindowsStart::EitherUnlessPolicy;
  start.policy = "policy NativeHostsExecutablesLaunchDirectly is not set";
  return start;
}

std::string LaunchDirectlyFix(const Browser& b) {
  if (b.windows_start == WindowsStart::Direct || b.policy_key == nullptr) return "";
  return std::string("reg add \"HKLM\\") + b.policy_key +
         "\" /v NativeHostsExecutablesLaunchDirectly /t REG_DWORD /d 1 /f";
}

}  // namespace tolvane::browsers
