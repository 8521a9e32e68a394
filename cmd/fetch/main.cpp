// tolvane-helper-fetch: what the static Linux helper cannot do itself, done
// in a small dynamically linked program that it runs beside itself.
//
//   tolvane-helper-fetch get URL
//       Sends the "ipInfo" request with the libcurl client (every limit of
//       shared/httpclient) and writes "ok <status>\n" and the body, or
//       "error\n" and the reason.
//   tolvane-helper-fetch user UID
//       Looks the account name of UID up through the system's name service
//       switch (LDAP, SSSD, systemd-homed and the like, which a static
//       program cannot load) and writes "ok\n" and the name, "unknown\n", or
//       "error\n" and the reason.
//
// The exit status is 0 whenever an answer was written; 2 for a command line
// it does not know, 1 when writing failed. Nothing else is taken: the
// limits and the trust store are always the production ones (only the
// tests' build of this program, tests/fetch, takes others).
#include <string_view>
#include <vector>

#include "cmd/fetch/fetch.h"

int main(int argc, char** argv) {
  return tolvane::fetch::Main(std::vector<std::string_view>(argv + 1, argv + argc), tolvane::httpclient::Settings{});
}
