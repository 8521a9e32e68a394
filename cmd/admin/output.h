// Small output helpers for the admin tool's commands.
#pragma once

#include <string>
#include <vector>

#include "shared/os/os.h"

namespace tolvane::admin {

os::File& Out();
os::File& Err();
void Print(os::File& f, const std::string& text);
// Writes "tolvane-admin: <problem>" and a hint to standard error;
// returns the status for a bad command line (2).
int Usage(const std::string& problem);

// One line of a report: a check or a step, its subject and what came of it.
// Warn: done, but something the helper needs is missing (not a failure).
enum class Mark { Ok, Fail, Warn, None };
struct Line {
  Mark mark;
  std::string subject;  // "chrome", "configuration"
  std::string detail;
};

// "ok   chrome: wrote ...", "FAIL chrome: ...", "WARN helper: ...", "-    chrome: ...".
std::string FormatLine(const Line& line);
bool AnyFailed(const std::vector<Line>& lines);
// Prints the lines on standard output; returns 1 when one of them failed,
// else 0.
int PrintLines(const std::vector<Line>& lines);

}  // namespace tolvane::admin
