// The message task: reads the one request, answers it, writes the one reply
// and ends the process; at end of input it returns, leaving the process to
// wait for a signal.
#pragma once

#include "cmd/helper/message.h"
#include "internal/config/config.h"
#include "shared/os/os.h"
#include "shared/httpclient/httpclient.h"
#include "shared/log/log.h"

namespace tolvane::helper {

// Used by the message task; set once by start-up before the task starts.
extern log::Logger* RuntimeLogger;

// Fills the reply's answer and errors by the dispatch table, logging each
// error on RuntimeLogger.
void Dispatch(const Request& request, const config::Config& cfg, httpclient::Client& client,
              Response* reply);

// The whole task over the given streams. Returns only at end of input.
void RunMessageTask(os::File& in, os::File& out, const config::Config& cfg,
                    httpclient::Client& client);

}  // namespace tolvane::helper
