#include "cmd/admin/output.h"

#include <algorithm>
#include <map>

#include "cmd/admin/fixes.h"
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
// Another account's finding names it first.
std::string Said(const Line& line) {
  return text::Visible(line.subject) + ": " +
         (line.account.empty() ? "" : text::Visible(line.account_name.empty() ? line.account : line.account_name) +
                                          ": ") +
         text::Visible(line.detail);
}

// A fix is run as printed: exact, or not a command at all. One that would
// hold a control character or a byte that is not UTF-8 cannot be shown as
// it is, and shown escaped it would be another command.
std::string ShownFix(const std::string& fix) {
  if (text::Visible(fix) == fix) return fix;
  return "none printed: the command would hold control characters or bytes that are not UTF-8, which a terminal "
         "does not show as they are";
}

}  // namespace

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

// The failures that are causes of their own, and what the report says of
// each cause once: the findings of other accounts that read the same are
// one group.
struct Group {
  std::vector<const Line*> members;
  const Line& first() const { return *members.front(); }
};

// What makes two findings of other accounts one cause: the same check of
// the same subject, reading the same once each account's own is put in
// words that fit all.
std::string GroupKey(const Line& l) {
  if (l.account.empty()) return "";
  std::string check = l.check;
  const std::string own = "." + l.account;
  for (size_t at = check.find(own); at != std::string::npos; at = check.find(own, at + 1)) {
    const size_t end = at + own.size();
    if (end == check.size() || check[end] == '.') check.replace(at, own.size(), ".<account>");
  }
  return std::string(1, static_cast<char>('0' + static_cast<int>(l.mark))) + '\n' + l.subject + '\n' + check + '\n' +
         std::string(diagnosis::CauseName(l.cause)) + '\n' + l.shared_detail;
}

// The findings of `mark` that stand on their own, grouped, in the order of
// their first member.
std::vector<Group> Grouped(const std::vector<Line>& lines, Mark mark) {
  std::vector<Group> groups;
  std::map<std::string, size_t> by_key;
  for (const Line& l : lines) {
    if (l.mark != mark || HasCause(lines, l.follows)) continue;
    const std::string key = GroupKey(l);
    if (!key.empty()) {
      auto [it, added] = by_key.emplace(key, groups.size());
      if (!added) {
        groups[it->second].members.push_back(&l);
        continue;
      }
    }
    groups.push_back({{&l}});
  }
  return groups;
}

// The accounts of a group, as many as a line can show ("alice, bob and 3
// more"); all of them when `all`.
std::string AccountList(const Group& g, bool all) {
  std::vector<std::string> names;
  for (const Line* m : g.members) names.push_back(m->account);
  return FirstFew(names, all ? names.size() : 10);
}

// What a group says: its one finding, or the count of accounts, their
// names and the detail that reads the same for each.
std::string GroupSaid(const Group& g, bool all_accounts) {
  const Line& l = g.first();
  if (g.members.size() == 1) return Said(l);
  return text::Visible(l.subject) + ": " + std::to_string(g.members.size()) + " accounts (" +
         text::Visible(AccountList(g, all_accounts)) + "): " + text::Visible(l.shared_detail);
}

// The fix lines of a group: one command for all when it is the same, else
// the first account's with a word that each has its own.
std::string GroupFix(const Group& g) {
  const Line& l = g.first();
  if (l.fix.empty()) return "";
  const bool same = std::all_of(g.members.begin(), g.members.end(), [&l](const Line* m) { return m->fix == l.fix; });
  if (same) return "       fix: " + ShownFix(l.fix) + "\n";
  return "       fix for " + text::Visible(l.account) + " (each of the " + std::to_string(g.members.size()) +
         " has its own; --fix-script FILE writes them all): " + ShownFix(l.fix) + "\n";
}

std::string Consequences(const std::vector<Line>& lines, const Line& cause) {
  std::string text;
  if (cause.key.empty() || cause.mark != Mark::Fail) return text;
  for (const Line& c : lines) {
    if (c.follows == cause.key) text += "       => " + FormatLine(c) + "\n";
  }
  return text;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The id of the failure `l` follows from, as FormatReportJson names it.
const Line* CauseLine(const std::vector<Line>& lines, const Line& l) {
  if (l.follows.empty()) return nullptr;
  for (const Line& c : lines) {
    if (c.key == l.follows && c.mark == Mark::Fail) return &c;
  }
  return nullptr;
}

void NullOr(json::Writer* w, const std::string& value) {
  if (value.empty()) w->Null();
  else w->String(text::Visible(value));
}

}  // namespace

std::string FormatDiagnosis(const std::vector<Line>& lines, bool verbose) {
  std::string text;
  const std::vector<Group> failures = Grouped(lines, Mark::Fail), warnings = Grouped(lines, Mark::Warn);
  for (const std::vector<Group>* groups : {&failures, &warnings}) {
    for (const Group& g : *groups) {
      text += MarkText(g.first().mark) + GroupSaid(g, verbose) + "\n" + GroupFix(g);
      for (const Line* m : g.members) text += Consequences(lines, *m);
    }
  }
  size_t hidden = 0;
  for (const Line& l : lines) {
    if (l.mark == Mark::Fail || l.mark == Mark::Warn) continue;
    if (!l.account.empty() && !verbose) {
      ++hidden;
      continue;
    }
    if (HasCause(lines, l.follows)) continue;  // printed under its cause
    text += MarkText(l.mark) + Said(l) + "\n";
  }
  size_t failed = 0, warned = 0;
  for (const Group& g : failures) failed += g.members.size();
  for (const Group& g : warnings) warned += g.members.size();
  std::string summary = failed == 0 ? "all checks passed" : std::to_string(failed) + " failed";
  if (failed > failures.size()) summary += " (" + Plural(failures.size(), "cause", "causes") + ")";
  if (warned > 0) summary += ", " + Plural(warned, "warning", "warnings");
  if (hidden > 0) summary += "; " + Plural(hidden, "line", "lines") + " about other accounts not shown (--verbose shows them)";
  return text + summary + "\n";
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
  size_t warned = 0;
  for (const Line& l : lines) warned += l.mark == Mark::Warn && !HasCause(lines, l.follows) ? 1 : 0;
  w.Key("warnings");
  w.Number(std::to_string(warned));
  // Each line's id first: a consequence names its cause's.
  std::vector<std::string> ids;
  std::map<std::string, size_t> times;
  for (const Line& l : lines) {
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
    ids.push_back(id);
  }
  w.Key("checks");
  w.BeginArray();
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    const Line* cause = CauseLine(lines, l);
    w.BeginObject();
    w.Key("id");
    w.String(text::Visible(ids[i]));
    w.Key("name");
    w.String(text::Visible(l.subject));
    w.Key("result");
    w.String(ResultName(l.mark));
    w.Key("detail");
    w.String(text::Visible(l.detail));
    w.Key("fix");
    w.String(l.fix.empty() ? "" : ShownFix(l.fix));
    w.Key("cause");
    w.String(std::string(diagnosis::CauseName(l.mark == Mark::Ok || l.mark == Mark::None ? diagnosis::Cause::None
                                              : cause != nullptr                         ? cause->cause
                                                                                         : l.cause)));
    w.Key("follows");
    NullOr(&w, cause == nullptr ? "" : ids[static_cast<size_t>(cause - lines.data())]);
    w.Key("browser");
    NullOr(&w, l.browser);
    w.Key("account");
    NullOr(&w, l.account);
    w.Key("path");
    NullOr(&w, l.path);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take() + "\n";
}

std::string FormatReportQuiet(const std::vector<Line>& lines) {
  const std::vector<Group> failures = Grouped(lines, Mark::Fail);
  if (failures.empty()) return "ok\n";
  size_t failed = 0;
  std::string causes;
  for (const Group& g : failures) {
    failed += g.members.size();
    causes += (causes.empty() ? "" : "; ") + GroupSaid(g, false);
  }
  return std::to_string(failed) + " failed: " + causes + "\n";
}

std::string FormatFixScript(const std::vector<Line>& lines) {
  std::vector<ScriptEntry> entries;
  for (const Line& l : lines) {
    if (l.mark != Mark::Fail || HasCause(lines, l.follows)) continue;
    ScriptEntry e;
    e.comment = Said(l);
    const std::string fix = l.fix.empty() ? "" : ShownFix(l.fix);
    if (IsCommandLine(fix)) {
      e.command = fix;
    } else {
      // Words for a person stay words.
      entries.push_back(e);
      e.comment = fix.empty() ? "no fix to run" : "by hand: " + fix;
    }
    entries.push_back(e);
  }
  return entries.empty() ? "" : ScriptOf(entries);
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
