#include "cmd/admin/query.h"

#include "cmd/admin/commands.h"
#include "cmd/admin/output.h"
#include "internal/hostcall/hostcall.h"
#include "shared/json/json.h"
#include "shared/text/utf8.h"

namespace tolvane::admin {

namespace {

std::string Hex(unsigned char c, const char* prefix) {
  const char digits[] = "0123456789abcdef";
  return std::string(prefix) + digits[c >> 4] + digits[c & 15];
}

}  // namespace

std::string ShowText(const std::string& text, const std::string& indent, size_t limit) {
  std::string shown;
  bool line_start = true;
  size_t i = 0;
  while (i < text.size() && i < limit) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The helper colours its level names; the colour says nothing here.
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
      if (end < text.size() && text[end] == 'm') {
        i = end + 1;
        continue;
      }
    }
    // A line end written as CR LF is a line end.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (line_start) shown += indent;
    line_start = c == '\n';
    const size_t n = text::Utf8SequenceLength(std::string_view(text).substr(i));
    if (c == '\n' || c == '\t') {
      shown += static_cast<char>(c);
    } else if (n == 0 || c < 0x20 || c == 0x7f) {
      shown += Hex(c, "\\x");
      i += 1;
      continue;
    } else if (n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      shown += Hex(static_cast<unsigned char>(text[i + 1]), "\\u00");
    } else {
      shown.append(text, i, n);
    }
    i += n;
  }
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  if (i < text.size()) shown += indent + "... (" + std::to_string(text.size()) + " bytes)\n";
  return shown;
}

int QueryCommand(const std::vector<std::string>& args) {
  std::string query, message_id = "1", helper = hostcall::DefaultHelperPath();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= args.size()) return false;
      *into = args[++i];
      return true;
    };
    if (a == "--message-id") {
      if (!value(&message_id)) return Usage("--message-id needs a value");
    } else if (a == "--helper") {
      if (!value(&helper)) return Usage("--helper needs a value");
    } else if (a.rfind("--", 0) == 0) {
      return Usage("unknown option " + a);
    } else if (query.empty()) {
      query = a;
    } else {
      return Usage("only one query at a time");
    }
  }
  if (query.empty()) return Usage("query needs the query's name, for example: query version");

  os::RunResult result;
  std::string err;
  if (!hostcall::Ask(helper, {}, query, message_id, &result, &err)) {
    Print(Err(), "tolvane-admin: " + err + "\n");
    return 1;
  }
  // Standard output carries the reply alone, so that it can be piped into
  // a JSON tool; everything about the run goes to standard error.
  int status = 1;
  std::string pretty;
  const hostcall::HelperOutput output = hostcall::JudgeOutput(result.out);
  if (output.kind == hostcall::HelperOutput::Kind::Text) {
    // A helper that cannot start (no configuration file) says why on
    // standard output, in its log's words.
    Print(Err(), "tolvane-admin: the helper wrote no reply; its standard output:\n" + ShowText(output.text, "    "));
  } else if (output.kind == hostcall::HelperOutput::Kind::Garbled) {
    Print(Err(), "tolvane-admin: " + output.text + "\n");
  } else if (!json::Reindent(output.text, "  ", &pretty, &err)) {
    Print(Err(), "tolvane-admin: reply is not JSON: " + err + "\n");
  } else {
    Print(Out(), pretty + "\n");
    status = 0;
  }
  if (!result.err.empty()) Print(Err(), "helper's standard error:\n" + ShowText(result.err, "    "));
  if (result.timed_out) {
    Print(Err(), "tolvane-admin: the helper did not finish in time and was stopped\n");
    return 1;
  }
  if (result.status < 0) {
    Print(Err(), "tolvane-admin: the helper was ended by signal " + std::to_string(result.term_signal) + "\n");
    return 1;
  }
  Print(Err(), "exit status: " + std::to_string(result.status) + "\n");
  return result.status != 0 ? result.status : status;
}

}  // namespace tolvane::admin
