// Feeds arbitrary addresses and prefix lengths to the address formatter and
// holds it against the C library: every text must parse back (inet_pton) to
// the address it was made from, and must be the library's own text
// (inet_ntop, whose forms follow RFC 5952) wherever the library does not
// choose the mixed notation with an embedded IPv4 address; an IPv4-mapped
// address is written as the IPv4 address alone.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "fuzz/memfile.h"
#include "internal/application/addresses.h"

using tolvane::fuzzing::Check;

namespace {

std::string Library(int family, const uint8_t* a) {
  char buf[INET6_ADDRSTRLEN];
  Check(::inet_ntop(family, a, buf, sizeof buf) != nullptr);
  return buf;
}

bool Mapped(const uint8_t* a) {
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a, prefix, 12) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned prefix = data[0];
  const std::span<const uint8_t> rest(data + 1, size - 1);

  if (rest.size() >= 4) {
    const std::span<const uint8_t> v4 = rest.first(4);
    const std::string text = tolvane::application::FormatAddress(v4);
    Check(text == Library(AF_INET, v4.data()));
    const std::string entry = tolvane::application::UnicastEntry(v4, prefix);
    Check(entry == (prefix > 32 ? std::string(tolvane::application::kInvalidPrefix)
                                : text + "/" + std::to_string(prefix)));
    Check(tolvane::application::AnycastEntry(v4) == text);
  }
  if (rest.size() >= 16) {
    const std::span<const uint8_t> v6 = rest.first(16);
    const std::string text = tolvane::application::FormatAddress(v6);
    uint8_t back[16];
    if (Mapped(v6.data())) {
      Check(text == Library(AF_INET, v6.data() + 12));
    } else {
      Check(::inet_pton(AF_INET6, text.c_str(), back) == 1);
      Check(std::memcmp(back, v6.data(), 16) == 0);
      const std::string library = Library(AF_INET6, v6.data());
      if (library.find('.') == std::string::npos) Check(text == library);
      for (char c : text) Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':');
    }
    const unsigned shown = Mapped(v6.data()) ? (prefix >= 96 ? prefix - 96 : 0) : prefix;
    const std::string entry = tolvane::application::UnicastEntry(v6, prefix);
    Check(entry == (prefix > 128 ? std::string(tolvane::application::kInvalidPrefix)
                                 : text + "/" + std::to_string(shown)));
  }
  // Neither 4 nor 16 bytes: no address at all.
  if (rest.size() != 4 && rest.size() != 16) Check(tolvane::application::FormatAddress(rest).empty());
  return 0;
}
