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
// Warn is a fault that the reader should know about but that does not stop
// anything from working.
enum class Mark { Ok, Fail, Warn, None };
struct Line {
  Line(Mark mark, std::string subject, std::string detail, std::string fix = "", std::string key = "",
       std::string follows = "")
      : mark(mark), subject(std::move(subject)), detail(std::move(detail)), fix(std::move(fix)), key(std::move(key)),
        follows(std::move(follows)) {}
  Mark mark;
  std::string subject;  // "chrome", "configuration"
  std::string detail;
  std::string fix;      // what to do about a failure: the command to run, the file to fix
  std::string key;      // names this line as a cause that other lines can follow from
  std::string follows;  // the key of the failure this one is a consequence of ("" when none)
};

// "ok   chrome: wrote ...", "FAIL chrome: ...", "warn chrome: ...",
// "-    chrome: ...".
std::string FormatLine(const Line& line);
bool AnyFailed(const std::vector<Line>& lines);
// The report as text: each line, a failure followed by "       fix: ..."
// and by the lines that follow from it (indented, marked "=> "). Lines
// whose cause is not in the report stand on their own.
std::string FormatReport(const std::vector<Line>& lines);
// The number of failures that are causes of their own (consequences of
// another failure in the report are not counted).
size_t CountRootFailures(const std::vector<Line>& lines);
// The report as one JSON document: {"failed": N, "checks": [{"name",
// "result" ("ok", "fail", "warn" or "info"), "detail", "fix", "cause"}]}.
std::string FormatReportJson(const std::vector<Line>& lines);
// Prints the lines on standard output; returns 1 when one of them failed,
// else 0.
int PrintLines(const std::vector<Line>& lines);

}  // namespace tolvane::admin
