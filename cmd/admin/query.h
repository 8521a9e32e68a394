// `tolvane-admin query`: one request through the real helper, shown to people.
#pragma once

#include <string>
#include <vector>

#include "cmd/admin/spawn.h"

namespace tolvane::admin {

// The framed request for `query` with `message_id`: length prefix and JSON.
std::string FrameRequest(const std::string& query, const std::string& message_id);

// Splits a helper's standard output into the reply's JSON text. Fails when
// the length prefix does not match what follows it.
bool UnframeReply(const std::string& out, std::string* body, std::string* err);

// The helper beside this program.
std::string DefaultHelperPath();

// Runs the query subcommand; returns the process exit status.
int QueryCommand(const std::vector<std::string>& args);

}  // namespace tolvane::admin
