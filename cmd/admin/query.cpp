#include "cmd/admin/query.h"

#include "cmd/admin/output.h"
#include "shared/os/os.h"
#include "internal/platform/platform.h"
#include "shared/json/json.h"

namespace tolvane::admin {

std::string FrameRequest(const std::string& query, const std::string& message_id) {
  json::Writer w;
  w.BeginObject();
  w.Key("query");
  w.String(query);
  w.Key("messageId");
  w.String(message_id);
  w.EndObject();
  const std::string body = w.Take();
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::string framed;
  for (int i = 0; i < 4; ++i) framed += static_cast<char>((n >> (8 * i)) & 0xff);
  return framed + body;
}

bool UnframeReply(const std::string& out, std::string* body, std::string* err) {
  if (out.size() < 4) {
    *err = "no reply (" + std::to_string(out.size()) + " bytes on standard output)";
    return false;
  }
  const auto b = [&out](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(out[i])); };
  const uint32_t n = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
  if (out.size() - 4 != n) {
    *err = "length prefix says " + std::to_string(n) + " bytes, " + std::to_string(out.size() - 4) + " followed";
    return false;
  }
  *body = out.substr(4);
  return true;
}

HelperOutput JudgeOutput(const std::string& out) {
  HelperOutput o;
  std::string err;
  if (UnframeReply(out, &o.text, &err)) {
    o.kind = HelperOutput::Kind::Reply;
  } else if (!out.empty() && out.find('\0') == std::string::npos) {
    o.kind = HelperOutput::Kind::Text;
    o.text = out;
  } else {
    o.text = err;
  }
  return o;
}

namespace {

// The length of the UTF-8 character starting at s[i], or 0 when the bytes
// there are not one.
size_t CharLength(const std::string& s, size_t i) {
  const auto u = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = u(i);
  size_t n = c < 0x80 ? 1 : (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3 : (c >= 0xf0 && c <= 0xf4) ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((u(i + k) & 0xc0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((c == 0xe0 && u(i + 1) < 0xa0) || (c == 0xed && u(i + 1) >= 0xa0) || (c == 0xf0 && u(i + 1) < 0x90) ||
      (c == 0xf4 && u(i + 1) >= 0x90)) {
    return 0;
  }
  return n;
}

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
    const size_t n = CharLength(text, i);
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

std::string DefaultHelperPath() {
  std::string exe, err;
  if (!os::ExecutablePath(&exe, &err)) return platform::PlatformConfig().GetEntry(platform::ExecutableFileType).Name;
  return platform::Join({platform::Dir(exe), platform::PlatformConfig().GetEntry(platform::ExecutableFileType).Name});
}

int QueryCommand(const std::vector<std::string>& args) {
  std::string query, message_id = "1", helper = DefaultHelperPath();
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

  os::RunOptions run;
  run.argv = {helper};
  run.input = FrameRequest(query, message_id);
  run.timeout_ms = 60000;
  os::RunResult result;
  std::string err;
  if (!os::Run(run, &result, &err)) {
    Print(Err(), "tolvane-admin: " + err + "\n");
    return 1;
  }
  // Standard output carries the reply alone, so that it can be piped into
  // a JSON tool; everything about the run goes to standard error.
  int status = 1;
  std::string pretty;
  const HelperOutput output = JudgeOutput(result.out);
  if (output.kind == HelperOutput::Kind::Text) {
    // A helper that cannot start (no configuration file) says why on
    // standard output, in its log's words.
    Print(Err(), "tolvane-admin: the helper wrote no reply; its standard output:\n" + ShowText(output.text, "    "));
  } else if (output.kind == HelperOutput::Kind::Garbled) {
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
