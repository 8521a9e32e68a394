// The POSIX client (httpclient_posix.cpp), which has a companion program
// make each request. Only POSIX sources include this header.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shared/httpclient/httpclient.h"

namespace tolvane::httpclient {

// The client that runs `program get URL` for each request, followed by
// `words`, and waits `deadline_ms` (the request's own deadline, which the
// companion keeps) and a few seconds for its start and exit. New() is the
// one with tolvane-helper-fetch beside the running program (an empty
// `program`), no words and kRequestDeadlineMs.
std::unique_ptr<Client> NewFetch(const std::string& program, const std::vector<std::string>& words,
                                 int deadline_ms);

}  // namespace tolvane::httpclient
