// `tolvane-admin query`: one request through the real helper, shown to people.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shared/os/spawn.h"

namespace tolvane::admin {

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
  // Reply: the reply's JSON. Text: the output as written (ShowText makes
  // it safe for a terminal). Garbled: why it is no reply ("no reply (0 bytes on standard
  // output)", "length prefix says N bytes, M followed").
  std::string text;
};
HelperOutput JudgeOutput(const std::string& out);

// Text from another program, ready for a terminal: colour sequences
// (ESC [ ... m) removed, CR LF as a line feed, other control characters
// but line feeds and tabs shown as \xNN, U+0080..U+009F as \u00NN, bytes
// that are not UTF-8 as \xNN; past `limit` bytes cut at a whole character
// and followed by "... (N bytes)". Each line is indented by `indent` and
// ends with a line feed.
std::string ShowText(const std::string& text, const std::string& indent, size_t limit = 16384);

// The helper beside this program.
std::string DefaultHelperPath();

// Runs the query subcommand; returns the process exit status.
int QueryCommand(const std::vector<std::string>& args);

}  // namespace tolvane::admin
