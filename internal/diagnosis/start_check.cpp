#include "internal/diagnosis/start_check.h"

namespace tolvane::diagnosis {
using namespace ::tolvane::browsers;
namespace {

std::string Quote(Family f, BrowserError e) {
  std::string out;
  for (const std::string& t : BrowserTexts(f, e)) out += (out.empty() ? "\"" : " or \"") + t + "\"";
  return out;
}

// "starts the helper through cmd.exe (policy ... is not set)".
std::string HowText(const Browser& b, const HostStart& start) {
  std::string out = "starts the helper " + StartText(start);
  if (!start.policy.empty())
    out += " (" + start.policy + (start.either ? ": Edge rolls the direct start out in stages" : "") + ")";
  else if (b.family == Family::Firefox) out += ", as Firefox starts every .exe";
  return out;
}

// Another place for the helper, or (where only cmd.exe stands in the way)
// the policy that makes the browser start it directly.
std::string Fix(const Browser& b, const Unreachable& u) {
  std::string fix = "move the helper to where its path has " + u.instead +
                    " and register it from there (tolvane-admin install --helper <its new path> ...)";
  const std::string direct = u.only_through_cmd ? LaunchDirectlyFix(b) : "";
  if (!direct.empty()) fix += ", or let " + std::string(b.name) + " start it directly: " + direct;
  return fix;
}

}  // namespace

std::optional<Finding> CheckStart(const Browser& b, const HostStart& start, const std::string& helper,
                               const std::string& key) {
  if (start.way == os::StartWay::Plain) return std::nullopt;
  Unreachable u;
  Finding line(Severity::Ok, b.name, HowText(b, start) + ", which reaches " + helper);
  if (CannotStart(start, helper, &u)) {
    line = Finding(Severity::Fail, b.name,
                HowText(b, start) + ", which cannot start " + helper + ": " + u.why + " (the browser says " +
                    Quote(b.family, u.error) + ")",
                Fix(b, u), key);
    line.cause = diagnosis::CauseOf(u.error);
  }
  line.check = "start";
  return line;
}

std::optional<Finding> JudgeStartForInstall(const Browser& b, const HostStart& start, const std::string& helper,
                                         bool force) {
  Unreachable u;
  if (!CannotStart(start, helper, &u)) return std::nullopt;
  const std::string what = std::string(b.name) + " " + HowText(b, start) + ", which cannot start " + helper + ": " +
                           u.why + " (the browser would say " + Quote(b.family, u.error) + ")";
  if (force) return Finding(Severity::Warn, b.name, "registered with --force although " + what);
  return Finding(Severity::Fail, b.name, "not registered: " + what, Fix(b, u) + ", or register it anyway with --force");
}

}  // namespace tolvane::diagnosis
