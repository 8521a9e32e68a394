// Test-only ways to build a client: tests talk to their own loopback servers,
// whose certificates chain to a throw-away authority, and cannot wait the
// production time limits out. No product file includes this header, and
// only the tests link what it declares (tolvane_httpclient_testing, from
// tests/support): New() always trusts the system store alone and uses the
// fixed limits.
#pragma once

#include <memory>
#include <string>

#include "shared/httpclient/httpclient.h"
#include "shared/httpclient/settings.h"

namespace tolvane::httpclient {

struct TestSettings : Settings {
  // POSIX: the companion program that makes the request; empty for the one
  // beside the running program. It is given every setting as a
  // --name=value word after the URL (--header-timeout-ms=,
  // --handshake-timeout-ms=, --deadline-ms=, --ca-file= when not empty),
  // which only the tests' build of tolvane-helper-fetch takes
  // (tests/fetch).
  std::string fetch_program;
};

std::unique_ptr<Client> NewForTest(const TestSettings& settings);

}  // namespace tolvane::httpclient
