#include "cmd/fetch/fetch.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>

#include "shared/httpclient/curl.h"
#include "shared/os/os.h"

namespace tolvane::fetch {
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

int Get(const std::string& url, const httpclient::Settings& settings) {
  auto client = httpclient::NewCurl(settings);
  httpclient::Response response;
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
    if (rc != 0) return Answer("error\ngetpwuid_r: " + os::ErrorText(rc));
    break;
  }
  if (found == nullptr) return Answer("unknown\n");
  return Answer(std::string("ok\n") + found->pw_name);
}

}  // namespace

int Main(const std::vector<std::string_view>& args, const httpclient::Settings& settings) {
  if (args.size() == 2 && args[0] == "get") return Get(std::string(args[1]), settings);
  if (args.size() == 2 && args[0] == "user") return User(args[1]);
  std::fputs("usage: tolvane-helper-fetch get URL | user UID\n", stderr);
  return 2;
}

}  // namespace tolvane::fetch
