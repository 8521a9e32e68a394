// The libcurl client that tolvane-helper-fetch runs (POSIX only). It has
// every setting the header httpclient.h describes; `options` keeps them
// unless a test replaces some.
#pragma once

#include <memory>

#include "shared/httpclient/httpclient.h"
#include "shared/httpclient/httpclient_testing.h"

namespace tolvane::httpclient {

std::unique_ptr<Client> NewCurl(const TestOptions& options);

}  // namespace tolvane::httpclient
