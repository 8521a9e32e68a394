// Small output helpers for the admin tool's commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
  // diagnose: which check this is, the same from run to run and version to
  // version ("manifest.callers"); with the subject it is the check's id in
  // --json ("chrome.manifest.callers").
  std::string check;
  // install, uninstall, config generate: this step changed what is on the
  // machine (a file written or removed, a key set or deleted, a directory
  // made or removed); a step that found everything as it should be did not.
  bool changed = false;
  // The account whose files the line is about ("" when none): uninstall
  // --system's registrations left in other accounts' homes.
  std::string account;
};

// `line`, marked as a step that changed the machine.
inline Line Changed(Line line) {
  line.changed = true;
  return line;
}

// Items for one line: the first `shown` of `items` joined by `sep`, then
// " and N more" for the others, so that a list another account wrote
// cannot decide the size of the line.
std::string FirstFew(const std::vector<std::string>& items, size_t shown, std::string_view sep = ", ");

// "ok   chrome: wrote ...", "FAIL chrome: ...", "warn chrome: ...",
// "-    chrome: ...". Here and in every format below, the subject and the
// detail are shown through text::Visible (they carry what others wrote),
// and a fix that would not come out exactly so is replaced by words.
std::string FormatLine(const Line& line);
bool AnyFailed(const std::vector<Line>& lines);
// The report as text: each line, a failure followed by "       fix: ..."
// and by the lines that follow from it (indented, marked "=> "). Lines
// whose cause is not in the report stand on their own.
std::string FormatReport(const std::vector<Line>& lines);
// The number of failures that are causes of their own (consequences of
// another failure in the report are not counted).
size_t CountRootFailures(const std::vector<Line>& lines);
// The report as one JSON document: the members of `head` first (a value
// that is absent is null), then {"failed": N, "checks": [{"id", "name",
// "result" ("ok", "fail", "warn" or "info"), "detail", "fix", "cause"}]}.
// "id" is subject.check, spaces made dashes ("log-file.writable"; "" when
// the line has no check), unique in the document: a check standing again
// for its subject is "<id>.2", "<id>.3", ... The texts are the visible ones
// of the text report, not the raw ones: tools pass them on to people
// (jq -r), and a detail is words about a file, not the file's name to act
// on.
struct JsonField {
  std::string key;
  std::optional<std::string> value;
};
std::string FormatReportJson(const std::vector<Line>& lines, const std::vector<JsonField>& head = {});
// The report as one line: "ok", or the number of failures and the first
// that is a cause of its own ("2 failed, first: configuration: ...").
std::string FormatReportQuiet(const std::vector<Line>& lines);
// Prints the lines on standard output; returns 1 when one of them failed,
// else 0.
int PrintLines(const std::vector<Line>& lines);

// The steps of a command that changes the machine (install, uninstall,
// config generate) as one JSON document, for configuration management
// rather than people: the members of `head` first, then {"changed": whether
// any step changed something, "failed": N (as in FormatReportJson),
// "steps": [{"name", "result", "changed", "detail", "fix", "account"}]},
// the texts shown as FormatReportJson shows them.
std::string FormatStepsJson(const std::vector<Line>& lines, const std::vector<JsonField>& head = {});
// PrintLines, or with `json` FormatStepsJson on standard output; returns
// 1 when a step failed, else 0.
int PrintSteps(const std::vector<Line>& lines, bool json, const std::vector<JsonField>& head = {});

}  // namespace tolvane::admin
