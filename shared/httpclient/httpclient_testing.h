// Test-only ways to build a client: tests talk to their own loopback servers,
// whose certificates chain to a throw-away authority, and cannot wait the
// production time limits out. Production code never includes this header:
// New() always trusts the system store alone and uses the fixed limits.
#pragma once

#include <memory>
#include <string>

#include "shared/httpclient/httpclient.h"

namespace tolvane::httpclient {

struct TestOptions {
  // A PEM file with the authority the test servers' certificates chain to.
  // libcurl trusts it in place of the system store. WinHTTP cannot be handed
  // a CA file, so there a non-empty value only lets a chain that ends at an
  // unknown root through; host name and validity are still checked.
  std::string ca_file;
  // Replace the 10 s limits of the production client.
  int response_header_timeout_ms = 10000;
  int tls_handshake_timeout_ms = 10000;
  // Replace kRequestDeadlineMs, so that a trickling server fails a test in
  // seconds rather than half a minute.
  int request_deadline_ms = kRequestDeadlineMs;
  // POSIX: the companion program that makes the request; empty for the one
  // beside the running program, as in production.
  std::string fetch_program;
};

std::unique_ptr<Client> NewForTest(const TestOptions& options);

}  // namespace tolvane::httpclient
