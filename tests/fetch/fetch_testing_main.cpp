// tolvane-helper-fetch-testing: the companion as the tests build it, the
// same commands with the client's settings chosen by the test:
//
//   tolvane-helper-fetch-testing get URL [--header-timeout-ms=N]
//       [--handshake-timeout-ms=N] [--deadline-ms=N] [--ca-file=PEM]
//
// (what NewForTest passes, shared/httpclient/httpclient_testing.h). Any
// other command is the companion's own; a word it does not know is exit
// status 2.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/fetch/fetch.h"

namespace {

bool Milliseconds(std::string_view word, std::string_view name, int* value) {
  if (!word.starts_with(name)) return false;
  const std::string_view text = word.substr(name.size());
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n <= 0 || n > 3600000) return false;
  *value = static_cast<int>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  tolvane::httpclient::Settings settings;
  if (args.size() > 2 && args[0] == "get") {
    for (size_t i = 2; i < args.size(); ++i) {
      const std::string_view w = args[i];
      if (Milliseconds(w, "--header-timeout-ms=", &settings.response_header_timeout_ms) ||
          Milliseconds(w, "--handshake-timeout-ms=", &settings.tls_handshake_timeout_ms) ||
          Milliseconds(w, "--deadline-ms=", &settings.request_deadline_ms)) {
        continue;
      }
      if (!w.starts_with("--ca-file=")) return 2;
      settings.ca_file = std::string(w.substr(10));
    }
    args.resize(2);
  }
  return tolvane::fetch::Main(args, settings);
}
