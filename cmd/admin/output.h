// Small output helpers for the admin tool's commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/diagnosis/finding.h"
#include "shared/os/os.h"

namespace tolvane::admin {

os::File& Out();
os::File& Err();
void Print(os::File& f, const std::string& text);
// Writes "tolvane-admin: <problem>" and a hint to standard error;
// returns the status for a bad command line (2).
int Usage(const std::string& problem);

// One line of a report: a check or a step, its subject and what came of it
// (internal/diagnosis/finding.h). Warn is a fault that the reader should
// know about but that does not stop anything from working.
using Mark = diagnosis::Severity;
using Line = diagnosis::Finding;

// `line`, marked as a step that changed the machine.
inline Line Changed(Line line) {
  line.changed = true;
  return line;
}

using diagnosis::FirstFew;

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
// diagnose's report for a person: the failures first, each cause once
// (findings of other accounts that read the same, one line with their
// count and names, the full text once, with one fix: the same command for
// all, or the first account's with a word that each has its own and that
// --fix-script writes them all), each followed by what follows from it
// ("=> "); then the warnings, grouped alike; then the rest in the order
// found, without other accounts' ok and information lines unless
// `verbose`; then one line that sums it up ("all checks passed", or
// "3 failed (2 causes), 1 warning").
std::string FormatDiagnosis(const std::vector<Line>& lines, bool verbose = false);
// The report as one JSON document (docs/diagnose.schema.json): the members
// of `head` first (a value that is absent is null), then {"failed": N,
// "warnings": N, "checks": [{"id", "name", "result" ("ok", "fail", "warn"
// or "info"), "detail", "fix", "cause", "follows", "browser", "account",
// "path"}]}. "id" is subject.check, spaces made dashes
// ("log-file.writable"; "" when the line has no check), unique in the
// document: a check standing again for its subject is "<id>.2", "<id>.3",
// ... "cause" is what the browser shows because of it (diagnosis::CauseName;
// a consequence has its cause's), "follows" the id of the failure it
// follows from (null when none); "browser", "account" (login name or SID)
// and "path" are null when the finding has none. The texts are the
// visible ones of the text report, not the raw ones: tools pass them on to
// people (jq -r), and a detail is words about a file, not the file's name
// to act on.
struct JsonField {
  std::string key;
  std::optional<std::string> value;
};
std::string FormatReportJson(const std::vector<Line>& lines, const std::vector<JsonField>& head = {});
// The report as one line: "ok", or the number of failures and every cause,
// each with its count ("3 failed: configuration: ...; chrome: 2 accounts
// (alice, bob): ...").
std::string FormatReportQuiet(const std::vector<Line>& lines);
// A script of the fixes of every failure that is a cause of its own, in the
// report's order, each under a comment that names it; a fix that is words,
// not a command, is a comment too. "" when nothing failed.
std::string FormatFixScript(const std::vector<Line>& lines);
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
