// Differential test: on well-formed UTF-8 documents our reader must accept
// and reject what nlohmann-json accepts and rejects, and decode strings to
// the same bytes. The corpus is hand-written cases plus generated and
// mutated documents from a fixed seed.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared/json/json.h"

namespace tolvane::json {
namespace {

// Our own generator: the standard distributions differ between libraries.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
  bool OneIn(size_t n) { return Below(n) == 0; }

 private:
  uint64_t s_;
};

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A code point that is not a surrogate, mostly from the interesting ranges.
uint32_t RandomCodePoint(Rng& rng) {
  for (;;) {
    uint32_t cp;
    switch (rng.Below(4)) {
      case 0: cp = static_cast<uint32_t>(rng.Below(0x80)); break;
      case 1: cp = static_cast<uint32_t>(0x80 + rng.Below(0x780)); break;
      case 2: cp = static_cast<uint32_t>(0x800 + rng.Below(0x10000 - 0x800)); break;
      default: cp = static_cast<uint32_t>(0x10000 + rng.Below(0x100000)); break;
    }
    if (cp < 0xD800 || cp > 0xDFFF) return cp;
  }
}

void AppendHex4(std::string* out, uint32_t v, Rng& rng) {
  const char* digits = rng.OneIn(2) ? "0123456789abcdef" : "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back(digits[(v >> shift) & 0xF]);
}

// A valid JSON string literal, quotes included.
std::string RandomString(Rng& rng) {
  std::string s = "\"";
  const size_t n = rng.Below(12);
  for (size_t i = 0; i < n; ++i) {
    switch (rng.Below(6)) {
      case 0: {
        const char c = static_cast<char>(0x20 + rng.Below(0x5F));
        if (c == '"' || c == '\\') {
          s += '\\';
        }
        s += c;
        break;
      }
      case 1: {
        static const char* const kEscapes[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"};
        s += kEscapes[rng.Below(8)];
        break;
      }
      case 2: {
        const uint32_t cp = RandomCodePoint(rng);
        if (cp < 0x10000) {
          s += "\\u";
          AppendHex4(&s, cp, rng);
        } else {
          const uint32_t v = cp - 0x10000;
          s += "\\u";
          AppendHex4(&s, 0xD800 + (v >> 10), rng);
          s += "\\u";
          AppendHex4(&s, 0xDC00 + (v & 0x3FF), rng);
        }
        break;
      }
      case 3: {
        const uint32_t cp = RandomCodePoint(rng);
        if (cp < 0x20 || cp == '"' || cp == '\\') {
          s += 'x';
        } else {
          AppendUtf8(&s, cp);
        }
        break;
      }
      default:
        s += "abc";
        break;
    }
  }
  s += '"';
  return s;
}

std::string RandomNumber(Rng& rng) {
  std::string s;
  if (rng.OneIn(3)) s += '-';
  if (rng.OneIn(4)) {
    s += '0';
  } else {
    s += static_cast<char>('1' + rng.Below(9));
    for (size_t i = rng.Below(8); i > 0; --i) s += static_cast<char>('0' + rng.Below(10));
  }
  if (rng.OneIn(3)) {
    s += '.';
    for (size_t i = 1 + rng.Below(6); i > 0; --i) s += static_cast<char>('0' + rng.Below(10));
  }
  if (rng.OneIn(3)) {
    s += rng.OneIn(2) ? 'e' : 'E';
    if (rng.OneIn(2)) s += rng.OneIn(2) ? '+' : '-';
    for (size_t i = 1 + rng.Below(2); i > 0; --i) s += static_cast<char>('0' + rng.Below(10));
  }
  return s;
}

std::string RandomSpace(Rng& rng) {
  static const char kSpace[] = " \t\n\r";
  std::string s;
  while (rng.OneIn(4)) s += kSpace[rng.Below(4)];
  return s;
}

std::string RandomValue(Rng& rng, int depth) {
  const size_t kind = rng.Below(depth < 6 ? 8 : 5);
  switch (kind) {
    case 0: return RandomString(rng);
    case 1: return RandomNumber(rng);
    case 2: return "true";
    case 3: return "false";
    case 4: return "null";
    case 5:
    case 6: {
      std::string s = "{" + RandomSpace(rng);
      for (size_t i = rng.Below(5); i > 0; --i) {
        s += RandomString(rng) + RandomSpace(rng) + ":" + RandomSpace(rng) + RandomValue(rng, depth + 1) +
             RandomSpace(rng);
        if (i > 1) s += "," + RandomSpace(rng);
      }
      return s + "}";
    }
    default: {
      std::string s = "[" + RandomSpace(rng);
      for (size_t i = rng.Below(5); i > 0; --i) {
        s += RandomValue(rng, depth + 1) + RandomSpace(rng);
        if (i > 1) s += "," + RandomSpace(rng);
      }
      return s + "]";
    }
  }
}

std::string RandomDocument(Rng& rng) {
  // Mostly objects with a "query" string, as the program reads them.
  std::string v = RandomValue(rng, 0);
  if (!rng.OneIn(3)) {
    v = "{\"x\":" + v + "," + RandomSpace(rng) + "\"query\"" + RandomSpace(rng) + ":" + RandomString(rng) + "}";
  }
  return RandomSpace(rng) + v + RandomSpace(rng);
}

std::string Mutate(std::string doc, Rng& rng) {
  static const char kBytes[] = "{}[],:\"\\ 0123456789-+.eEtrufalsnux\t\n\x01/";
  for (size_t n = 1 + rng.Below(3); n > 0 && !doc.empty(); --n) {
    const size_t at = rng.Below(doc.size());
    switch (rng.Below(5)) {
      case 0: doc.erase(at, 1); break;
      case 1: doc.insert(doc.begin() + static_cast<ptrdiff_t>(at), kBytes[rng.Below(sizeof kBytes - 1)]); break;
      case 2: doc[at] = kBytes[rng.Below(sizeof kBytes - 1)]; break;
      case 3: doc.resize(at); break;
      default: {
        const size_t len = rng.Below(doc.size() - at + 1);
        doc.insert(rng.Below(doc.size() + 1), doc.substr(at, len));
        break;
      }
    }
  }
  return doc;
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
    }
    i += len;
  }
  return true;
}

// Where the two readers are allowed to differ: nlohmann rejects escaped
// unpaired surrogates (we decode them to U+FFFD) and numbers beyond the
// range of a double (we keep numbers as text).
bool KnownDifference(const std::string& doc) {
  try {
    const nlohmann::json value = nlohmann::json::parse(doc);
    return false;
  } catch (const nlohmann::json::exception& e) {
    const std::string what = e.what();
    return what.find("surrogate") != std::string::npos || what.find("number overflow") != std::string::npos;
  }
  return false;
}

struct Tally {
  size_t accepted = 0, rejected = 0, known = 0, strings = 0;
};

void Compare(const std::string& doc, Tally* tally) {
  SCOPED_TRACE(doc);
  const bool theirs = nlohmann::json::accept(doc);
  std::string compact, err;
  const bool ours = Reindent(doc, "", &compact, &err);
  if (theirs != ours && KnownDifference(doc)) {
    ++tally->known;
    return;
  }
  EXPECT_EQ(ours, theirs) << err;
  (theirs ? tally->accepted : tally->rejected)++;

  // Decode reads the same first value; on an accepted document it can fail
  // only for the kind of a value.
  std::string query;
  const Member members[] = {Member::Text("query", &query)};
  StringSource in(doc);
  std::string decode_err;
  const bool decoded = Decode(in, members, "Request", &decode_err);
  if (!theirs || !ours) return;
  EXPECT_TRUE(decoded || decode_err.rfind("json: cannot unmarshal ", 0) == 0) << decode_err;
  const nlohmann::json value = nlohmann::json::parse(doc);
  EXPECT_EQ(nlohmann::json::parse(compact), value);
  if (decoded && value.is_object() && value.contains("query") && value["query"].is_string()) {
    // nlohmann keeps the last of repeated keys as we do; another spelling
    // of the key would select the field too, so only exact-key documents.
    bool other_spelling = false;
    for (const auto& item : value.items()) {
      std::string k = item.key();
      for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      other_spelling |= item.key() != "query" && k == "query";
    }
    if (!other_spelling) {
      EXPECT_EQ(query, value["query"].get<std::string>());
      ++tally->strings;
    }
  }
}

TEST(JsonDifferential, HandWritten) {
  const std::string docs[] = {
      "", " ", "0", "-0", "01", "-01", "1.", "1.0e", "1E+2", "1e-2", "-", "--1", "+1", ".5", "0x10", "1.5e+",
      "[]", "[,]", "[1,]", "[1,,2]", "{}", "{,}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{\"a\" 1}",
      "{\"a\":1 \"b\":2}", "{1:2}", "tru", "true", "True", "nul", "null", "nulll", "falsey", "[true false]",
      "\"\\u0000\"", "\"\\ud83d\\ude00\"", "\"\x7f\"", "\"\\x41\"", "\"\\u00G0\"", "\"\t\"", "\"a\nb\"",
      " \t\n\r[ ]", "\f[]", "\xC2\xA0[]", "\"\\/\"", "[1e5]", "[-0.0e-0]", "{\"a\":1,\"a\":2}", "[[[[[]]]]]",
      "[[[[[]]]]", "{\"a\":{\"b\":{\"c\":[]}}}", "\"unterminated", "[\"a\",]", "[01]", "[1.e3]", "[0.]",
      "{\"query\":\"\\u00e9\\u20ac\\uD83D\\uDE00\"}", "{\"query\":\"caf\xC3\xA9\"}", "\"\\", "\"\\u", "\"\\uD83D\\u",
      "123abc", "[] []", "{} x", "nan", "Infinity", "[-]", "{\"a\":-0}", "[1e400]", "[1e-400]",
      "{\"query\":\"\\ud800\"}", "{\"query\":\"\\udc00\\ud800\"}",
  };
  Tally tally;
  for (const std::string& doc : docs) Compare(doc, &tally);
  EXPECT_GT(tally.accepted, 20u);
  EXPECT_GT(tally.rejected, 40u);
}

TEST(JsonDifferential, GeneratedAndMutated) {
  Rng rng(0x7E57D0C5u);
  Tally tally;
  for (int i = 0; i < 4000; ++i) {
    const std::string doc = RandomDocument(rng);
    Compare(doc, &tally);
    for (int m = 0; m < 2; ++m) {
      const std::string mutated = Mutate(doc, rng);
      if (ValidUtf8(mutated)) Compare(mutated, &tally);
    }
  }
  // The corpus must exercise both outcomes and many strings.
  EXPECT_GT(tally.accepted, 4000u);
  EXPECT_GT(tally.rejected, 1000u);
  EXPECT_GT(tally.strings, 2000u);
  std::printf("accepted %zu, rejected %zu, known differences %zu, strings compared %zu\n", tally.accepted,
              tally.rejected, tally.known, tally.strings);
}

TEST(JsonDifferential, Strings) {
  Rng rng(42);
  for (int i = 0; i < 3000; ++i) {
    const std::string literal = RandomString(rng);
    SCOPED_TRACE(literal);
    const std::string doc = "{\"query\":" + literal + "}";
    std::string query;
    const Member members[] = {Member::Text("query", &query)};
    StringSource in(doc);
    std::string err;
    ASSERT_TRUE(Decode(in, members, "Request", &err)) << err;
    EXPECT_EQ(query, nlohmann::json::parse(doc)["query"].get<std::string>());
  }
}

}  // namespace
}  // namespace tolvane::json
