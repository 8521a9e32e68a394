// The tests' POSIX client: the product's, with a companion of the test's
// choosing that is told every setting (the tests' build of
// tolvane-helper-fetch, tests/fetch, takes them).
#include "shared/httpclient/httpclient_testing.h"

#include <string>
#include <vector>

#include "shared/httpclient/fetch_posix.h"

namespace tolvane::httpclient {

std::unique_ptr<Client> NewForTest(const TestSettings& settings) {
  std::vector<std::string> words = {
      "--header-timeout-ms=" + std::to_string(settings.response_header_timeout_ms),
      "--handshake-timeout-ms=" + std::to_string(settings.tls_handshake_timeout_ms),
      "--deadline-ms=" + std::to_string(settings.request_deadline_ms),
  };
  if (!settings.ca_file.empty()) words.push_back("--ca-file=" + settings.ca_file);
  return NewFetch(settings.fetch_program, words, settings.request_deadline_ms);
}

}  // namespace tolvane::httpclient
