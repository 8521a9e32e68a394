#include "cmd/admin/output.h"

namespace tolvane::admin {

os::File& Out() {
  static os::File f = os::File::Stdout();
  return f;
}

os::File& Err() {
  static os::File f = os::File::Stderr();
  return f;
}

void Print(os::File& f, const std::string& text) {
  std::string ignored;
  f.WriteAll(text.data(), text.size(), &ignored);
}

int Usage(const std::string& problem) {
  Print(Err(), "tolvane-admin: " + problem + "\ntry: tolvane-admin --help\n");
  return 2;
}

}  // namespace tolvane::admin

namespace tolvane::admin {

std::string FormatLine(const Line& line) {
  const char* mark = line.mark == Mark::Ok     ? "ok   "
                     : line.mark == Mark::Fail ? "FAIL "
                     : line.mark == Mark::Warn ? "WARN "
                                               : "-    ";
  return mark + line.subject + ": " + line.detail;
}

bool AnyFailed(const std::vector<Line>& lines) {
  for (const Line& l : lines) {
    if (l.mark == Mark::Fail) return true;
  }
  return false;
}

int PrintLines(const std::vector<Line>& lines) {
  std::string text;
  for (const Line& l : lines) text += FormatLine(l) + "\n";
  Print(Out(), text);
  return AnyFailed(lines) ? 1 : 0;
}

}  // namespace tolvane::admin
