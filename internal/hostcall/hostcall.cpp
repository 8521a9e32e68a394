#include "internal/hostcall/hostcall.h"

#include "internal/browsers/manifest.h"
#include "internal/platform/platform.h"
#include "internal/trust/trust.h"
#include "shared/json/json.h"
#include "shared/os/os.h"
#include "shared/text/coding.h"

namespace tolvane::hostcall {
namespace {

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const size_t nl = t.find_last_of('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Asks `helper` one `query` and takes its reply's JSON. Otherwise *detail
// says what went wrong and *not_a_reply whether it wrote something that is
// not a reply.
bool AskForReply(const std::string& helper, const std::vector<std::string>& args, const std::string& query,
                 std::string* body, std::string* detail, bool* not_a_reply, os::StartWay way) {
  *not_a_reply = false;
  os::RunResult result;
  std::string err;
  if (!Ask(helper, args, query, "diagnose", &result, detail, way)) return false;
  if (result.timed_out) {
    *detail = "the helper did not answer within " + std::to_string(kHelperTimeoutMs / 1000) + " seconds";
    return false;
  }
  if (result.status != 0 || !UnframeReply(result.out, body, &err)) {
    // What a browser reads as a length prefix, when it is not one.
    *not_a_reply = !result.out.empty();
    // Through cmd.exe the status is cmd.exe's: the helper's, or 9009 when
    // cmd.exe found no such program.
    const bool cmd = way == os::StartWay::ThroughCmd;
    *detail = (cmd && result.status == 9009 ? std::string("cmd.exe found no program by the helper's path (status 9009)")
               : cmd ? "started through cmd.exe, the helper ended with status " + std::to_string(result.status)
                     : "the helper ended with status " + std::to_string(result.status)) +
              (*not_a_reply ? " after writing something that is not a reply" : " and no reply");
    const std::string last = LastLine(result.err);
    if (!last.empty()) *detail += ": " + last;
    return false;
  }
  return true;
}

}  // namespace

std::string FrameRequest(const std::string& query, const std::string& message_id) {
  json::Writer w;
  w.BeginObject();
  w.Key("query");
  w.String(query);
  w.Key("messageId");
  w.String(message_id);
  w.EndObject();
  const std::string body = w.Take();
  std::string framed(text::kFixed32Size, '\0');
  text::EncodeFixed32(framed.data(), static_cast<uint32_t>(body.size()));
  return framed + body;
}

bool UnframeReply(const std::string& out, std::string* body, std::string* err) {
  if (out.size() < 4) {
    *err = "no reply (" + std::to_string(out.size()) + " bytes on standard output)";
    return false;
  }
  const uint32_t n = text::DecodeFixed32(out.data());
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

std::string DefaultHelperPath() {
  const std::string name = platform::PlatformConfig().GetEntry(platform::ExecutableFileType).Name;
  std::string exe, err;
  if (!os::ExecutablePath(&exe, &err)) return name;
  return platform::Join({platform::Dir(exe), name});
}

bool Ask(const std::string& helper, const std::vector<std::string>& args, const std::string& query,
         const std::string& message_id, os::RunResult* result, std::string* err, os::StartWay way) {
  // Judged and started as one file: what runs is what was opened and
  // judged, whatever happens to the name meanwhile.
  std::string why;
  const os::File program = trust::OpenTrustedProgram(helper, &why);
  if (!program.valid()) {
    *err = "not run, because it is not safe: " + why;
    return false;
  }
  os::RunOptions run;
  run.program = program.handle();
  run.program_is_script = os::IsScript(program);
  run.argv = {helper};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  // Browsers start a host in its own directory.
  run.cwd = platform::Dir(helper);
  run.input = FrameRequest(query, message_id);
  run.timeout_ms = kHelperTimeoutMs;
  run.way = way;
  if (!os::Run(run, result, &why)) {
    *err = "cannot start the helper: " + why;
    return false;
  }
  return true;
}

bool VersionRoundTrip(const std::string& helper, const std::vector<std::string>& args, std::string* detail,
                      VersionAnswer* answer, os::StartWay way) {
  VersionAnswer ignored;
  if (answer == nullptr) answer = &ignored;
  *answer = VersionAnswer{};
  std::string body;
  if (!AskForReply(helper, args, "version", &body, detail, &answer->not_a_reply, way)) return false;
  std::string query, version, protocol, err;
  const json::Member response[] = {json::Member::Text("version", &version),
                                   json::Member::Text("protocolVersion", &protocol)};
  const json::Member reply[] = {json::Member::Text("query", &query), json::Member::Nested("response", response)};
  json::StringSource source(body);
  if (!json::Decode(source, reply, "reply", &err) || query != "version" || version.empty()) {
    *detail = "the reply is not a version answer: " + body;
    return false;
  }
  *detail = "answered \"version\": " + version + ", protocol " + protocol;
  answer->version = version;
  answer->protocol = protocol;
  return true;
}

bool IPInfoRoundTrip(const std::string& helper, std::string* detail) {
  std::string body;
  bool not_a_reply = false;
  if (!AskForReply(helper, {}, "ipInfo", &body, detail, &not_a_reply, os::StartWay::Plain)) return false;
  std::string query, internet_ip, err;
  std::vector<std::string> errors;
  const json::Member response[] = {json::Member::Text("internetIp", &internet_ip, 256, nullptr)};
  const json::Member reply[] = {json::Member::Text("query", &query), json::Member::Nested("response", response)};
  json::StringSource source(body);
  if (!json::Decode(source, reply, "reply", &err) || query != "ipInfo" ||
      !browsers::ParseStringListMember(body, "errors", &errors, &err)) {
    *detail = "the reply is not an ipInfo answer: " + body;
    return false;
  }
  std::string said;
  for (const std::string& e : errors) said += (said.empty() ? "" : "; ") + e;
  if (internet_ip.empty()) {
    *detail = "\"ipInfo\" came back without \"internetIp\"" +
              (said.empty() ? std::string(" and without an error") : ": " + said);
    return false;
  }
  *detail = "\"ipInfo\" came back with \"internetIp\" " + internet_ip + (said.empty() ? "" : " (and: " + said + ")");
  return true;
}

}  // namespace tolvane::hostcall
