#include "cmd/admin/output.h"

#include <algorithm>
#include <map>

#include "shared/json/json.h"
#include "shared/os/no_destructor.h"
#include "shared/text/visible.h"

namespace tolvane::admin {

os::File& Out() {
  static os::NoDestructor<os::File> f(os::File::Stdout());
  return *f;
}

os::File& Err() {
  static os::NoDestructor<os::File> f(os::File::Stderr());
  return *f;
}

void Print(os::File& f, const std::string& text) {
  std::string ignored;
  f.WriteAll(text.data(), text.size(), &ignored);
}

int Usage(const std::string& problem) {
  Print(Err(), "tolvane-admin: " + text::Visible(problem) + "\ntry: tolvane-admin --help\n");
  return 2;
}

}  // namespace tolvane::admin

namespace tolvane::admin {

namespace {

const char* MarkText(Mark m) {
  switch (m) {
    case Mark::Ok: return "ok   ";
    case Mark::Fail: return "FAIL ";
    case Mark::Warn: return "warn ";
    case Mark::None: break;
  }
  return "-    ";
}

const char* ResultName(Mark m) {
  switch (m) {
    case Mark::Ok: return "ok";
    case Mark::Fail: return "fail";
    case Mark::Warn: return "warn";
    case Mark::None: break;
  }
  return "info";
}

// Whether some Fail line of the report carries `key`.
bool HasCause(const std::vector<Line>& lines, const std::string& key) {
  // Most lines follow nothing: a report of thousands (one line for each
  // account's registration) is then not read once per line.
  if (key.empty()) return false;
  for (const Line& l : lines) {
    if (l.key == key && l.mark == Mark::Fail) return true;
  }
  return false;
}

// "chrome: ...": what the line says, as a terminal shows it. Subjects and
// details carry what others wrote (paths, registry values, the helper's
// words, the IP-echo service's errors), and every way of printing a report
// goes through here and ShownFix, so that none of it reaches a terminal raw.
std::string Said(const Line& line) { return text::Visible(line.subject) + ": " + text::Visible(line.detail); }

// A fix is run as printed: exact, or not a command at all. One that would
// hold a control character or a byte that is not UTF-8 cannot be shown as
// it is, and shown escaped it would be another command.
std::string ShownFix(const std::string& fix) {
  if (text::Visible(fix) == fix) return fix;
  return "none printed: the command would hold control characters or bytes that are not UTF-8, which a terminal "
         "does not show as they are";
}

}  // namespace

std::string FirstFew(const std::vector<std::string>& items, size_t shown, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < shown; ++i) out.append(i == 0 ? "" : sep).append(items[i]);
  if (items.size() > shown) out += " and " + std::to_string(items.size() - shown) + " more";
  return out;
}

std::string FormatLine(const Line& line) { return MarkText(line.mark) + Said(line); }

size_t CountRootFailures(const std::vector<Line>& lines) {
  size_t n = 0;
  for (const Line& l : lines) n += l.mark == Mark::Fail && !HasCause(lines, l.follows) ? 1 : 0;
  return n;
}

std::string FormatReport(const std::vector<Line>& lines) {
  std::string text;
  for (const Line& l : lines) {
    if (HasCause(lines, l.follows)) continue;  // printed under its cause
    text += FormatLine(l) + "\n";
    if (!l.fix.empty()) text += "       fix: " + ShownFix(l.fix) + "\n";
    if (l.key.empty() || l.mark != Mark::Fail) continue;
    for (const Line& c : lines) {
      if (c.follows == l.key) text += "       => " + FormatLine(c) + "\n";
    }
  }
  return text;
}

namespace {

void WriteHead(json::Writer& w, const std::vector<JsonField>& head) {
  for (const JsonField& f : head) {
    w.Key(f.key);
    if (f.value) w.String(text::Visible(*f.value));
    else w.Null();
  }
}

}  // namespace

std::string FormatReportJson(const std::vector<Line>& lines, const std::vector<JsonField>& head) {
  json::Writer w("  ");
  w.BeginObject();
  WriteHead(w, head);
  w.Key("failed");
  w.Number(std::to_string(CountRootFailures(lines)));
  w.Key("checks");
  w.BeginArray();
  std::map<std::string, size_t> times;
  for (const Line& l : lines) {
    w.BeginObject();
    w.Key("id");
    // A check already named for its subject ("manifest.callers" of diagnose
    // --dir's "manifest") is not named twice.
    std::string id = l.check.empty() || l.check.rfind(l.subject + ".", 0) == 0 ? l.check : l.subject + "." + l.check;
    std::replace(id.begin(), id.end(), ' ', '-');
    // One check can stand more than once for a subject (each registration a
    // browser reads); a tool keyed on ids must still see each: the second
    // is "<id>.2", and so on, in the report's order.
    if (!id.empty()) {
      const size_t seen = ++times[id];
      if (seen > 1) id.append(1, '.').append(std::to_string(seen));
    }
    w.String(text::Visible(id));
    w.Key("name");
    w.String(text::Visible(l.subject));
    w.Key("result");
    w.String(ResultName(l.mark));
    w.Key("detail");
    w.String(text::Visible(l.detail));
    w.Key("fix");
    w.String(l.fix.empty() ? "" : ShownFix(l.fix));
    w.Key("cause");
    w.String(HasCause(lines, l.follows) ? text::Visible(l.follows) : "");
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take() + "\n";
}

std::string FormatReportQuiet(const std::vector<Line>& lines) {
  const size_t failed = CountRootFailures(lines);
  if (failed == 0) return "ok\n";
  for (const Line& l : lines) {
    if (l.mark == Mark::Fail && !HasCause(lines, l.follows)) {
      return std::to_string(failed) + " failed, first: " + Said(l) + "\n";
    }
  }
  return std::to_string(failed) + " failed\n";
}

bool AnyFailed(const std::vector<Line>& lines) {
  for (const Line& l : lines) {
    if (l.mark == Mark::Fail) return true;
  }
  return false;
}

int PrintLines(const std::vector<Line>& lines) {
  Print(Out(), FormatReport(lines));
  return AnyFailed(lines) ? 1 : 0;
}

std::string FormatStepsJson(const std::vector<Line>& lines, const std::vector<JsonField>& head) {
  json::Writer w("  ");
  w.BeginObject();
  WriteHead(w, head);
  w.Key("changed");
  w.Bool(std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.changed; }));
  w.Key("failed");
  w.Number(std::to_string(CountRootFailures(lines)));
  w.Key("steps");
  w.BeginArray();
  for (const Line& l : lines) {
    w.BeginObject();
    w.Key("name");
    w.String(text::Visible(l.subject));
    w.Key("result");
    w.String(ResultName(l.mark));
    w.Key("changed");
    w.Bool(l.changed);
    w.Key("detail");
    w.String(text::Visible(l.detail));
    w.Key("fix");
    w.String(l.fix.empty() ? "" : ShownFix(l.fix));
    w.Key("account");
    w.String(text::Visible(l.account));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take() + "\n";
}

int PrintSteps(const std::vector<Line>& lines, bool json, const std::vector<JsonField>& head) {
  if (!json) return PrintLines(lines);
  Print(Out(), FormatStepsJson(lines, head));
  return AnyFailed(lines) ? 1 : 0;
}

}  // namespace tolvane::admin
