#include "cmd/admin/query.h"

#include <algorithm>

#include "cmd/admin/commands.h"
#include "cmd/admin/output.h"
#include "internal/hostcall/hostcall.h"
#include "shared/json/json.h"
#include "shared/text/utf8.h"
#include "shared/text/visible.h"

namespace tolvane::admin {

namespace {

// The length of the colour sequence (ESC [ digits and semicolons m) at
// `at`, or 0.
size_t ColourAt(const std::string& text, size_t at) {
  if (text.compare(at, 2, "\x1b[") != 0) return 0;
  size_t end = at + 2;
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
  return end < text.size() && text[end] == 'm' ? end + 1 - at : 0;
}

}  // namespace

std::string ShowText(const std::string& text, const std::string& indent, size_t limit) {
  // What is shown: up to `limit` bytes, cut after a whole character (or
  // colour sequence, or CR LF), colours taken out and CR LF made LF.
  std::string kept;
  size_t i = 0;
  while (i < text.size() && i < limit) {
    // The helper colours its level names; the colour says nothing here.
    if (const size_t colour = ColourAt(text, i); colour != 0) {
      i += colour;
    } else if (text.compare(i, 2, "\r\n") == 0) {
      kept += '\n';
      i += 2;
    } else {
      const size_t n = std::max<size_t>(1, text::Utf8SequenceLength(std::string_view(text).substr(i)));
      kept.append(text, i, n);
      i += n;
    }
  }
  // Each line on a line of its own, tabs kept between the visible parts.
  std::string shown;
  for (size_t start = 0; start < kept.size();) {
    const size_t nl = std::min(kept.find('\n', start), kept.size());
    shown += indent;
    for (size_t part = start; part <= nl;) {
      const size_t tab = std::min(kept.find('\t', part), nl);
      shown += text::Visible(std::string_view(kept).substr(part, tab - part));
      if (tab < nl) shown += '\t';
      part = tab + 1;
    }
    shown += '\n';
    start = nl + 1;
  }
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
    Print(Err(), "tolvane-admin: " + text::Visible(err) + "\n");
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
    Print(Err(), "tolvane-admin: reply is not JSON: " + text::Visible(err) + "\n");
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
