// The POSIX client: every request is made by tolvane-helper-fetch, a small
// dynamically linked program beside the running one (cmd/fetch), so that
// the helper itself can be fully static and never maps libcurl, its TLS
// library or the dynamic loader. One request costs one process start (a few
// milliseconds; only "ipInfo" sends one).
//
// The companion gets the URL and nothing else it does not need: no
// environment (so no proxy variable either), no descriptor of ours. It holds
// the request to the client's limits itself (curl_posix.cpp); the helper
// kills it if it has not answered a few seconds after the deadline, and
// reads at most a capped body plus a status line from it.
//
// What passes between them, on the companion's standard output:
//   "ok <status>\n" followed by the body, or
//   "error\n" followed by the reason.
#include "shared/httpclient/httpclient.h"

#include <string>
#include <vector>

#include "shared/httpclient/fetch_posix.h"
#include "shared/os/companion.h"

namespace tolvane::httpclient {
namespace {

constexpr char kCompanion[] = "tolvane-helper-fetch";
// Beyond the request's own deadline: the companion's start and exit.
constexpr int kStartGraceMs = 5000;

class FetchClient final : public Client {
 public:
  FetchClient(std::string program, std::vector<std::string> words, int deadline_ms)
      : program_(std::move(program)), words_(std::move(words)), deadline_ms_(deadline_ms) {}

  bool Get(const std::string& url, Response* response, std::string* err) override {
    *response = Response{};
    std::string program = program_;
    if (program.empty() && !os::BesideExecutable(kCompanion, &program, err)) return false;
    std::vector<std::string> args = {"get", url};
    args.insert(args.end(), words_.begin(), words_.end());
    std::string out;
    if (!os::RunCompanion(program, args, kMaxBody + 64, deadline_ms_ + kStartGraceMs, &out, err)) {
      return false;
    }
    const size_t eol = out.find('\n');
    const std::string head = out.substr(0, eol);
    if (eol != std::string::npos && head == "error") {
      *err = out.substr(eol + 1);
      return false;
    }
    int status = 0;
    if (eol == std::string::npos || !head.starts_with("ok ") || !ParseStatus(head.substr(3), &status)) {
      *err = std::string(kCompanion) + ": answer not understood";
      return false;
    }
    response->status = status;
    response->body = out.substr(eol + 1);
    return true;
  }

 private:
  static bool ParseStatus(const std::string& text, int* status) {
    if (text.empty() || text.size() > 3) return false;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
    }
    *status = std::stoi(text);
    return true;
  }

  std::string program_;
  std::vector<std::string> words_;
  int deadline_ms_;
};

}  // namespace

std::unique_ptr<Client> NewFetch(const std::string& program, const std::vector<std::string>& words,
                                 int deadline_ms) {
  return std::make_unique<FetchClient>(program, words, deadline_ms);
}

std::unique_ptr<Client> New() { return NewFetch("", {}, kRequestDeadlineMs); }

}  // namespace tolvane::httpclient
