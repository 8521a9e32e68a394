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
// it does not know, 1 when writing failed. Test builds pass the limits of
// TestOptions as --name=value words after the URL; the helper never does.
#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "shared/httpclient/curl.h"
#include "shared/os/os.h"

namespace {

bool WriteAll(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(1, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int Answer(const std::string& s) { return WriteAll(s) ? 0 : 1; }

bool ParseNumber(std::string_view text, long long* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

int Get(const std::string& url, const std::vector<std::string_view>& options) {
  tolvane::httpclient::TestOptions limits;
  for (std::string_view o : options) {
    long long n = 0;
    auto value = [&](std::string_view name) {
      return o.starts_with(name) && ParseNumber(o.substr(name.size()), &n) && n > 0 && n <= 3600000;
    };
    if (value("--header-timeout-ms=")) {
      limits.response_header_timeout_ms = static_cast<int>(n);
    } else if (value("--handshake-timeout-ms=")) {
      limits.tls_handshake_timeout_ms = static_cast<int>(n);
    } else if (value("--deadline-ms=")) {
      limits.request_deadline_ms = static_cast<int>(n);
    } else if (o.starts_with("--ca-file=")) {
      limits.ca_file = std::string(o.substr(10));
    } else {
      return 2;
    }
  }
  auto client = tolvane::httpclient::NewCurl(limits);
  tolvane::httpclient::Response response;
  std::string err;
  if (!client->Get(url, &response, &err)) return Answer("error\n" + err);
  return Answer("ok " + std::to_string(response.status) + "\n" + response.body);
}

int User(std::string_view text) {
  long long uid = -1;
  if (!ParseNumber(text, &uid) || uid < 0 || uid > 0xFFFFFFFELL) return 2;
  std::vector<char> buf(4096);
  struct passwd pw;
  struct passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return Answer("error\ngetpwuid_r: " + tolvane::os::ErrorText(rc));
    break;
  }
  if (found == nullptr) return Answer("unknown\n");
  return Answer(std::string("ok\n") + found->pw_name);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "get") {
    return Get(std::string(args[1]), std::vector<std::string_view>(args.begin() + 2, args.end()));
  }
  if (args.size() == 2 && args[0] == "user") return User(args[1]);
  std::fputs("usage: tolvane-helper-fetch get URL | user UID\n", stderr);
  return 2;
}
