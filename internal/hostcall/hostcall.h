// Asking the helper a question as a browser does: the framed request on its
// standard input, the program judged and started as one file from its own
// directory, one time limit, and what came back sorted into a reply, text or
// garbage. Used by every command that talks to the helper, so that they
// start it the same way.
#pragma once

#include <string>
#include <vector>

#include "shared/os/spawn.h"

namespace tolvane::hostcall {

// Twice the helper's own limit for its one outbound request ("ipInfo"), so
// that the slowest honest answer still comes back.
inline constexpr int kHelperTimeoutMs = 60000;

// The framed request for `query` with `message_id`: length prefix and JSON.
std::string FrameRequest(const std::string& query, const std::string& message_id);

// Splits a helper's standard output into the reply's JSON text. Fails when
// the length prefix does not match what follows it.
bool UnframeReply(const std::string& out, std::string* body, std::string* err);

// What a helper wrote on standard output, sorted for showing to people.
// A reply is one frame whose length prefix matches what follows it. A
// helper that cannot start writes its ERROR line there instead: output
// with no NUL byte that is not a frame (a reply's prefix holds a NUL, since
// no reply reaches 16 MiB) is that text. Anything else is garbled.
struct HelperOutput {
  enum class Kind { Reply, Text, Garbled };
  Kind kind = Kind::Garbled;
  // Reply: the reply's JSON. Text: the output as written. Garbled: why it
  // is no reply ("no reply (0 bytes on standard output)", "length prefix
  // says N bytes, M followed").
  std::string text;
};
HelperOutput JudgeOutput(const std::string& out);

// The helper beside this program.
std::string DefaultHelperPath();

// The programs the helper at `helper` starts itself (Linux: the companion
// tolvane-helper-fetch beside it; none on Windows), present or not.
std::vector<std::string> CompanionPrograms(const std::string& helper);

// Starts `helper` with `args` as browsers do (trust::OpenTrustedProgram,
// then from what was opened, in the helper's directory; on Windows the way
// `way` says, which is the way of the browser whose verdict is wanted,
// browsers::HowStarts) and writes it one request. False with *err when it
// was not started: "not run, because it is not safe: <why>" or "cannot
// start the helper: <why>".
bool Ask(const std::string& helper, const std::vector<std::string>& args, const std::string& query,
         const std::string& message_id, os::RunResult* result, std::string* err,
         os::StartWay way = os::StartWay::Plain);

// What a "version" exchange learnt.
struct VersionAnswer {
  std::string version;   // the helper's version ("" when it gave none)
  std::string protocol;  // the protocol's version
  // It failed because the helper wrote something that is not a reply (the
  // browser then reports a communication error rather than an exit).
  bool not_a_reply = false;
};

// Asks `helper` "version", started as Ask starts it `way`. On success
// *detail names the versions; otherwise it says what went wrong. *answer,
// when given, receives what was learnt.
bool VersionRoundTrip(const std::string& helper, const std::vector<std::string>& args, std::string* detail,
                      VersionAnswer* answer = nullptr, os::StartWay way = os::StartWay::Plain);

// Asks `helper` "ipInfo", which makes it ask the IP-echo service for the
// internet-facing address. True when "internetIp" came back; *detail names
// it, or says what went wrong, with the helper's own errors.
bool IPInfoRoundTrip(const std::string& helper, std::string* detail);

}  // namespace tolvane::hostcall
