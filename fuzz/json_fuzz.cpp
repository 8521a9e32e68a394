// Feeds arbitrary bytes to the JSON reader: Decode into a nested record
// (from memory and in small pieces, which must agree), Reindent (whose
// output must reindent to itself), and the string writer (whose output must
// decode to a fixed point). Any disagreement traps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "shared/json/json.h"

namespace {

using tolvane::json::Member;

// Hands out the bytes `piece` at a time, so that every token can straddle
// a Read.
class PieceSource final : public tolvane::json::Source {
 public:
  PieceSource(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
  bool Read(char* buf, size_t n, size_t* got, std::string* err) override {
    const size_t k = std::min({n, piece_, data_.size()});
    std::memcpy(buf, data_.data(), k);
    data_.remove_prefix(k);
    *got = k;
    return true;
  }

 private:
  std::string_view data_;
  size_t piece_;
};

struct Target {
  std::string query, site;
  std::optional<std::string> id, host;
  const Member inner[2] = {Member::Text("siteId", &site), Member::Optional("hostId", &host)};
  const Member members[3] = {Member::Text("query", &query), Member::Optional("machineId", &id),
                             Member::Nested("registration", inner, "Registration")};
  bool operator==(const Target& o) const {
    return query == o.query && site == o.site && id == o.id && host == o.host;
  }
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string DecodeQuoted(const std::string& quoted) {
  Target t;
  const std::string doc = "{\"query\":" + quoted + "}";
  tolvane::json::StringSource in(doc);
  std::string err;
  Check(tolvane::json::Decode(in, t.members, "Target", &err));
  return t.query;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Target whole, pieces;
  std::string err_whole, err_pieces;
  tolvane::json::StringSource in_whole(text);
  const bool ok_whole = tolvane::json::Decode(in_whole, whole.members, "Target", &err_whole);
  PieceSource in_pieces(text, 1 + (size % 7));
  const bool ok_pieces = tolvane::json::Decode(in_pieces, pieces.members, "Target", &err_pieces);
  Check(ok_whole == ok_pieces && err_whole == err_pieces && whole == pieces);

  std::string indented, compact, again, err;
  if (tolvane::json::Reindent(text, "  ", &indented, &err)) {
    Check(tolvane::json::Reindent(indented, "", &compact, &err));
    Check(tolvane::json::Reindent(compact, "  ", &again, &err));
    Check(again == indented);
  }

  std::string quoted;
  tolvane::json::AppendString(&quoted, text);
  const std::string once = DecodeQuoted(quoted);
  std::string requoted;
  tolvane::json::AppendString(&requoted, once);
  Check(DecodeQuoted(requoted) == once);
  return 0;
}
