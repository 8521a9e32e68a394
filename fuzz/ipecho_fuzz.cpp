// Feeds arbitrary bytes to the decoder of the IP-echo service's answer, as
// the body of a response from a stand-in client. The address must be UTF-8
// text and an address literal when not empty, at most two errors may come of
// the body (the decoder's, and one for a value that is no address), and an
// answer that decodes// without an error must decode the same with white space before it and
// anything after it (only the first value counts).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/memfile.h"
#include "internal/application/ipinfo.h"

using tolvane::fuzzing::Check;

namespace {

class CannedClient final : public tolvane::httpclient::Client {
 public:
  explicit CannedClient(std::string body) : body_(std::move(body)) {}
  bool Get(const std::string&, tolvane::httpclient::Response* response, std::string*) override {
    response->status = 200;
    response->body = body_;
    return true;
  }

 private:
  std::string body_;
};

struct Answer {
  std::string ip;
  std::vector<std::string> errors;
};

Answer Ask(const std::string& body) {
  CannedClient client(body);
  Answer a;
  auto list = [](std::vector<std::string>* entries, std::string*) {
    entries->push_back("127.0.0.1/8");
    return true;
  };
  tolvane::application::IPInfo info =
      tolvane::application::GatherIPInfo(list, client, "https://echo.invalid/v1/ip.json", &a.errors);
  Check(info.LocalIps.size() == 1);
  a.ip = std::move(info.WanIP);
  return a;
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const Answer a = Ask(body);
  Check(a.errors.size() <= 2);
  Check(ValidUTF8(a.ip));
  Check(a.ip.empty() || tolvane::application::IsAddressLiteral(a.ip));
  if (!a.errors.empty()) return 0;
  const Answer spaced = Ask(" \r\n\t" + body);
  Check(spaced.errors.empty() && spaced.ip == a.ip);
  const Answer trailed = Ask(body + "}{\"ip\":\"other\"} not json");
  Check(trailed.errors.empty() && trailed.ip == a.ip);
  return 0;
}
