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

  RunOptions run;
  run.argv = {helper};
  run.input = FrameRequest(query, message_id);
  run.timeout_ms = 60000;
  RunResult result;
  std::string err;
  if (!Run(run, &result, &err)) {
    Print(Err(), "tolvane-admin: " + err + "\n");
    return 1;
  }
  // Standard output carries the reply alone, so that it can be piped into
  // a JSON tool; everything about the run goes to standard error.
  int status = 0;
  std::string body, pretty;
  if (!UnframeReply(result.out, &body, &err)) {
    Print(Err(), "tolvane-admin: " + err + "\n");
    status = 1;
  } else if (!json::Reindent(body, "  ", &pretty, &err)) {
    Print(Err(), "tolvane-admin: reply is not JSON: " + err + "\n");
    status = 1;
  } else {
    Print(Out(), pretty + "\n");
  }
  if (!result.err.empty()) Print(Err(), "helper's standard error:\n" + result.err);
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
