// The settings a platform's client is made with. New() makes it with these
// defaults, the values httpclient.h describes; only tests choose others
// (httpclient_testing.h).
#pragma once

#include <string>

#include "shared/httpclient/httpclient.h"

namespace tolvane::httpclient {

struct Settings {
  int response_header_timeout_ms = 10000;
  int tls_handshake_timeout_ms = 10000;
  int request_deadline_ms = kRequestDeadlineMs;
  // Empty: the system trust store. Otherwise a PEM file with an authority
  // that libcurl trusts in place of the system store. WinHTTP cannot be
  // handed a CA file, so there a non-empty value only lets a chain that
  // ends at an unknown root through; host name and validity are still
  // checked.
  std::string ca_file;
};

}  // namespace tolvane::httpclient
