#include "shared/json/json.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace tolvane::json {
namespace {

// Hands out one byte per Read and counts what it handed out, so a test can
// see exactly how far the reader went.
class OneByteSource final : public Source {
 public:
  explicit OneByteSource(std::string_view data) : data_(data) {}
  bool Read(char* buf, size_t n, size_t* got, std::string* err) override {
    ++calls_;
    *got = 0;
    if (n == 0 || handed_ == data_.size()) return true;
    buf[0] = data_[handed_++];
    *got = 1;
    return true;
  }
  size_t handed() const { return handed_; }

 private:
  std::string_view data_;
  size_t handed_ = 0;
  size_t calls_ = 0;
};

// Hands out `data` in one piece, then fails every later Read with `fault`.
class FailingSource final : public Source {
 public:
  FailingSource(std::string_view data, std::string fault) : data_(data), fault_(std::move(fault)) {}
  bool Read(char* buf, size_t n, size_t* got, std::string* err) override {
    *got = 0;
    if (data_.empty()) {
      *err = fault_;
      return false;
    }
    const size_t k = std::min(n, data_.size());
    std::memcpy(buf, data_.data(), k);
    data_.remove_prefix(k);
    *got = k;
    return true;
  }

 private:
  std::string_view data_;
  std::string fault_;
};

// prefix, then `count` bytes repeating `pattern`, then suffix, made up on
// the fly so that the test itself holds none of the long middle.
class GeneratedSource final : public Source {
 public:
  GeneratedSource(std::string prefix, std::string pattern, size_t count, std::string suffix)
      : prefix_(std::move(prefix)), pattern_(std::move(pattern)), count_(count), suffix_(std::move(suffix)) {}
  bool Read(char* buf, size_t n, size_t* got, std::string* err) override {
    const size_t total = prefix_.size() + count_ + suffix_.size();
    size_t k = 0;
    for (; k < n && pos_ < total; ++k, ++pos_) {
      if (pos_ < prefix_.size()) {
        buf[k] = prefix_[pos_];
      } else if (pos_ < prefix_.size() + count_) {
        buf[k] = pattern_[(pos_ - prefix_.size()) % pattern_.size()];
      } else {
        buf[k] = suffix_[pos_ - prefix_.size() - count_];
      }
    }
    *got = k;
    return true;
  }

 private:
  std::string prefix_, pattern_;
  size_t count_;
  std::string suffix_;
  size_t pos_ = 0;
};

struct Request {
  std::string query, message_id;
  const Member members[2] = {Member::Text("query", &query), Member::Text("messageId", &message_id)};
};

struct Config {
  std::string logfile;
  std::optional<std::string> machine_id;
  std::string company_id, site_id;
  std::optional<std::string> host_id, user_id, asset_id;

  const Member registration[2] = {Member::Text("companyId", &company_id), Member::Text("siteId", &site_id)};
  const Member asset_info[3] = {Member::Optional("hostId", &host_id), Member::Optional("userId", &user_id),
                                Member::Optional("assetId", &asset_id)};
  const Member overrides[1] = {Member::Nested("assetInfo", asset_info, "AssetInfo")};
  // "overrides" deliberately carries no type name.
  const Member members[4] = {Member::Text("logfile", &logfile), Member::Optional("machineId", &machine_id),
                             Member::Nested("registration", registration, "Registration"),
                             Member::Nested("overrides", overrides)};
};

// Decodes `text` into a Request once from memory and once a byte at a time;
// both must agree (chunk boundaries must not matter). Returns the error, or
// "" on success.
std::string DecodeRequest(std::string_view text, Request* req) {
  std::string err;
  StringSource whole(text);
  const bool ok = Decode(whole, req->members, "Request", &err);
  Request again;
  std::string err_again;
  OneByteSource bytes(text);
  const bool ok_again = Decode(bytes, again.members, "Request", &err_again);
  EXPECT_EQ(ok, ok_again);
  EXPECT_EQ(err, err_again);
  EXPECT_EQ(req->query, again.query);
  EXPECT_EQ(req->message_id, again.message_id);
  return ok ? "" : err;
}

std::string DecodeConfig(std::string_view text, Config* cfg) {
  std::string err;
  StringSource in(text);
  return Decode(in, cfg->members, "Config", &err) ? "" : err;
}

TEST(JsonDecode, SyntaxErrors) {
  const struct Case {
    std::string_view text;
    std::string_view err;
  } cases[] = {
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character '\\u00ef' looking for beginning of value"},
      {"/*c*/{}", "invalid character '/' looking for beginning of value"},
      {"{'query':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{1:1}", "invalid character '1' looking for beginning of object key string"},
      {"{\"query\":\"a\",}", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\":1,\v}", "invalid character '\\v' looking for beginning of object key string"},
      {"{\"query\" \"a\"}", "invalid character '\"' after object key"},
      {std::string_view("{\"a\"\0:1}", 8), "invalid character '\\x00' after object key"},
      {"{\"query\":\"a\" \"b\"}", "invalid character '\"' after object key:value pair"},
      {"{\"a\":1]", "invalid character ']' after object key:value pair"},
      {"{\"a\":01}", "invalid character '1' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"{\"a\":[1,]}", "invalid character ']' looking for beginning of value"},
      {"{\"a\":[\\]}", "invalid character '\\\\' looking for beginning of value"},
      {"{\"a\":+1}", "invalid character '+' looking for beginning of value"},
      {"{\"a\":.5}", "invalid character '.' looking for beginning of value"},
      {"{\"a\":True}", "invalid character 'T' looking for beginning of value"},
      {"{\"a\":\x7f}", "invalid character '\\x7f' looking for beginning of value"},
      {"{\"a\":\"x\ny\"}", "invalid character '\\n' in string literal"},
      {"{\"a\":\"\x01\"}", "invalid character '\\x01' in string literal"},
      {"{\"a\":\"\t\"}", "invalid character '\\t' in string literal"},
      {"{\"a\":\"\\q\"}", "invalid character 'q' in string escape code"},
      {"{\"a\":\"\\U0041\"}", "invalid character 'U' in string escape code"},
      {"{\"a\":\"\\uD83D\\x\"}", "invalid character 'x' in string escape code"},
      {"{\"a\":\"\\u12x4\"}", "invalid character 'x' in \\u hexadecimal character escape"},
      {"{\"a\":\"\\u12\"}", "invalid character '\"' in \\u hexadecimal character escape"},
      {"{\"a\":-}", "invalid character '}' in numeric literal"},
      {"{\"a\":-a}", "invalid character 'a' in numeric literal"},
      {"{\"a\":1.}", "invalid character '}' after decimal point in numeric literal"},
      {"{\"a\":1.e5}", "invalid character 'e' after decimal point in numeric literal"},
      {"{\"a\":1e}", "invalid character '}' in exponent of numeric literal"},
      {"{\"a\":1e+}", "invalid character '}' in exponent of numeric literal"},
      {"{\"a\":1.5x}", "invalid character 'x' after object key:value pair"},
      {"{\"a\":tru}", "invalid character '}' in literal true (expecting 'e')"},
      {"{\"a\":trUe}", "invalid character 'U' in literal true (expecting 'u')"},
      {"{\"a\":fals }", "invalid character ' ' in literal false (expecting 'e')"},
      {"{\"a\":nULL}", "invalid character 'U' in literal null (expecting 'u')"},
      // A syntax fault wins over a value of the wrong kind before it.
      {"[1,2,}", "invalid character '}' looking for beginning of value"},
      {"{\"query\":5,\"x\":}", "invalid character '}' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Request req;
    EXPECT_EQ(DecodeRequest(c.text, &req), c.err);
  }
}

TEST(JsonDecode, EndOfStream) {
  const struct Case {
    std::string_view text;
    std::string_view err;  // "" for success
  } cases[] = {
      {"", "EOF"},
      {" \t\r\n ", "EOF"},
      {"{", "unexpected EOF"},
      {" {\"query\"", "unexpected EOF"},
      {"{\"query\":", "unexpected EOF"},
      {"{\"query\":\"ab", "unexpected EOF"},
      {"{\"query\":\"a\\", "unexpected EOF"},
      {"{\"query\":\"\\u00", "unexpected EOF"},
      {"{\"query\":\"\\uD83D", "unexpected EOF"},
      {"{\"query\":\"\\uD83D\\", "unexpected EOF"},
      {"{\"query\":\"\xE2\x82", "unexpected EOF"},
      {"{\"query\":\"a\"", "unexpected EOF"},
      {"{\"query\":\"a\",", "unexpected EOF"},
      {"{\"query\":1", "unexpected EOF"},
      {"{\"query\":tr", "unexpected EOF"},
      {"[", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"1e", "unexpected EOF"},
      {"1e-", "unexpected EOF"},
      // Complete values: a number at the top ends with the stream.
      {"12", "json: cannot unmarshal number into value of type Request"},
      {"-0.5e+3", "json: cannot unmarshal number into value of type Request"},
      {"true", "json: cannot unmarshal bool into value of type Request"},
      {"\"s\"", "json: cannot unmarshal string into value of type Request"},
      {"[]", "json: cannot unmarshal array into value of type Request"},
      {"null", ""},
      {"{}", ""},
      {" \n{ } ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Request req;
    EXPECT_EQ(DecodeRequest(c.text, &req), c.err);
  }
}

TEST(JsonDecode, ReadErrorTextIsPassedOn) {
  const struct Case {
    std::string_view data;
    std::string_view err;
  } cases[] = {
      {"", "read failed: broken"},
      {"  ", "read failed: broken"},
      {"{\"query\":\"ab", "read failed: broken"},
      {"{\"query\":\"\\uD83D", "read failed: broken"},
      {"{\"query\":\"\xE2\x82", "read failed: broken"},
      {"12", "read failed: broken"},  // the number might go on
      // Complete in the first piece: the failing second Read is never made.
      {"{\"query\":\"ab\"}", ""},
      {"null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Request req;
    FailingSource in(c.data, "read failed: broken");
    std::string err;
    const bool ok = Decode(in, req.members, "Request", &err);
    EXPECT_EQ(ok ? "" : err, c.err);
  }
}

TEST(JsonDecode, ReadingStopsAtTheEndOfTheFirstValue) {
  const struct Case {
    std::string_view text;
    size_t consumed;
  } cases[] = {
      {"{\"query\":\"v\"}GARBAGE", 13},
      {"{\"query\":\"v\"}{\"query\":\"w\"}", 13},
      {" null]", 5},
      {"{\"a\":[{}]} {", 10},
      {"\"str\"x", 5},
      {"true!", 4},
      {"[1,2]x", 5},
      {"{\"query\":\"\\uD83D\"}x", 18},
      {"12x", 3},  // the byte after a number shows that it ended
      {"12 ", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Request req;
    OneByteSource in(c.text);
    std::string err;
    Decode(in, req.members, "Request", &err);
    EXPECT_EQ(in.handed(), c.consumed);
  }
}

TEST(JsonDecode, Strings) {
  const struct Case {
    std::string_view literal;  // between the quotes
    std::string_view decoded;
  } cases[] = {
      {"plain text", "plain text"},
      {"\\\"\\\\\\/\\b\\f\\n\\r\\t", "\"\\/\b\f\n\r\t"},
      {"\\u0041\\u00e9\\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
      {"\\u0000", std::string_view("\0", 1)},
      {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"\\uD83D", "\xEF\xBF\xBD"},
      {"\\uDE00", "\xEF\xBF\xBD"},
      {"\\uD83Dx", "\xEF\xBF\xBDx"},
      {"\\uD83D\\u0041", "\xEF\xBF\xBD" "A"},
      {"\\uD83D\\n", "\xEF\xBF\xBD\n"},
      {"\\uD83D\\uD83D\\uDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\\uDE00\\uD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\xA9\xF0\x9F\x98\x80\x7f", "\xC3\xA9\xF0\x9F\x98\x80\x7f"},
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},
      // Each byte that starts no valid sequence becomes one U+FFFD.
      {"\xff", "\xEF\xBF\xBD"},
      {"\x80" "a", "\xEF\xBF\xBD" "a"},
      {"a\xC3", "a\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82x", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"\xF5\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    Request req;
    const std::string text = "{\"query\":\"" + std::string(c.literal) + "\"}";
    EXPECT_EQ(DecodeRequest(text, &req), "");
    EXPECT_EQ(req.query, c.decoded);
  }
}

// Escapes and multi-byte characters that straddle the reader's 64 KiB
// chunks decode as they do anywhere else.
TEST(JsonDecode, StringsAcrossChunkBoundaries) {
  const std::string tail = "\xC3\xA9\\uD83D\\uDE00\xF0\x9F\x98\x80\\n\xFF";
  const std::string tail_decoded = "\xC3\xA9\xF0\x9F\x98\x80\xF0\x9F\x98\x80\n\xEF\xBF\xBD";
  const std::string prefix = "{\"query\":\"";
  for (size_t shift = 0; shift < 24; ++shift) {
    SCOPED_TRACE(shift);
    const std::string filler(65536 - prefix.size() - 12 + shift, 'a');
    const std::string text = prefix + filler + tail + "\"}";
    Request req;
    StringSource in(text);
    std::string err;
    ASSERT_TRUE(Decode(in, req.members, "Request", &err)) << err;
    EXPECT_EQ(req.query, filler + tail_decoded);
  }
}

TEST(JsonDecode, KeysMatchExactlyThenFolded) {
  const struct Case {
    std::string_view key;  // as written in the document
    std::string_view field;  // "" when no field is selected
  } cases[] = {
      {"query", "query"},
      {"QUERY", "query"},
      {"qUeRy", "query"},
      {"\\u0051uery", "query"},
      {"messageid", "messageId"},
      {"MessageID", "messageId"},
      {"me\xC5\xBF\xC5\xBF" "ageId", "messageId"},  // U+017F, long s
      {"me\\u017f\\u017FageID", "messageId"},
      {"\xE2\x84\xAA" "ind", "kind"},  // U+212A, Kelvin sign
      {"\\u212Aind", "kind"},
      {"KIND", "kind"},
      {"quer", ""},
      {"query ", ""},
      {"q\xC3\xBC" "ery", ""},
      {"quer\xEF\xBD\x99", ""},  // fullwidth y
      {"\xC4\xB0" "nd", ""},
      {"\xC4\xB1" "nd", ""},
      {"k\\u0000ind", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string query, message_id, kind;
    const Member members[] = {Member::Text("query", &query), Member::Text("messageId", &message_id),
                              Member::Text("kind", &kind)};
    const std::string text = "{\"" + std::string(c.key) + "\":\"v\"}";
    StringSource in(text);
    std::string err;
    ASSERT_TRUE(Decode(in, members, "R", &err)) << err;
    EXPECT_EQ(query, c.field == "query" ? "v" : "");
    EXPECT_EQ(message_id, c.field == "messageId" ? "v" : "");
    EXPECT_EQ(kind, c.field == "kind" ? "v" : "");
  }
}

TEST(JsonDecode, ExactMatchBeatsAnEarlierFoldedOne) {
  const struct Case {
    std::string_view key;
    std::string_view first, second;
  } cases[] = {
      {"Ab", "v", ""},
      {"ab", "", "v"},
      {"AB", "v", ""},  // no exact match: the first folded one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string first, second;
    const Member members[] = {Member::Text("Ab", &first), Member::Text("ab", &second)};
    const std::string text = "{\"" + std::string(c.key) + "\":\"v\"}";
    StringSource in(text);
    std::string err;
    ASSERT_TRUE(Decode(in, members, "R", &err)) << err;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

TEST(JsonDecode, UnknownMembersAreSkippedWhateverTheirValue) {
  const std::string_view texts[] = {
      "{\"x\":{\"query\":\"inner\",\"y\":[1,-2.5e3,true,false,null,\"s\\\"\\u00e9\",{\"z\":[]}]},"
      "\"query\":\"outer\",\"tail\":[[[]]]}",
      "{\"a\":1,\"b\":true,\"c\":null,\"d\":\"\\uD800\",\"e\":[],\"f\":{},\"query\":\"outer\"}",
      "{\"registration\":{\"query\":\"inner\"},\"query\":\"outer\"}",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    Request req;
    EXPECT_EQ(DecodeRequest(text, &req), "");
    EXPECT_EQ(req.query, "outer");
  }
}

TEST(JsonDecode, HugeSkippedMembersAndKeys) {
  // Ignored strings, keys, numbers and deep values of many MiB are read
  // through and not kept (json_bench measures the memory).
  const struct Case {
    std::string prefix, pattern;
    size_t count;
    std::string suffix;
  } cases[] = {
      {"{\"skip\":\"", "ab\\\"\\u00e9\xC3\xA9", 64u << 20, "\",\"query\":\"v\"}"},
      {"{\"", "query", 64u << 20, "\":1,\"query\":\"v\"}"},
      {"{\"skip\":", "[1,{},", 6 * 5000, "0" + std::string(5000, ']') + ",\"query\":\"v\"}"},
      {"{\"skip\":-", "1", 16u << 20, "e5,\"query\":\"v\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    Request req;
    GeneratedSource in(c.prefix, c.pattern, c.count, c.suffix);
    std::string err;
    ASSERT_TRUE(Decode(in, req.members, "Request", &err)) << err;
    EXPECT_EQ(req.query, "v");
  }
}

TEST(JsonDecode, RepeatedKeysDecodeOverEarlierValues) {
  Config cfg;
  EXPECT_EQ(DecodeConfig("{\"logfile\":\"a\",\"LOGFILE\":\"b\",\"machineId\":\"m\",\"machineId\":\"n\","
                         "\"registration\":{\"companyId\":\"c\"},\"registration\":{\"siteId\":\"s\"},"
                         "\"registration\":null,\"logfile\":null}",
                         &cfg),
            "");
  EXPECT_EQ(cfg.logfile, "b");
  EXPECT_EQ(cfg.machine_id, "n");
  EXPECT_EQ(cfg.company_id, "c");
  EXPECT_EQ(cfg.site_id, "s");
}

TEST(JsonDecode, NullPerMemberKind) {
  const auto preset = [](Config* cfg) {
    cfg->logfile = "keep";
    cfg->machine_id = "m";
    cfg->company_id = "c";
    cfg->host_id = "h";
    cfg->user_id = "u";
  };
  Config cfg;
  preset(&cfg);
  EXPECT_EQ(DecodeConfig("{\"logfile\":null,\"machineId\":null,\"registration\":null,"
                         "\"overrides\":{\"assetInfo\":{\"hostId\":null,\"assetId\":\"\"}}}",
                         &cfg),
            "");
  EXPECT_EQ(cfg.logfile, "keep");
  EXPECT_EQ(cfg.machine_id, std::nullopt);
  EXPECT_EQ(cfg.company_id, "c");
  EXPECT_EQ(cfg.host_id, std::nullopt);
  EXPECT_EQ(cfg.user_id, "u");
  EXPECT_EQ(cfg.asset_id, "");  // present, and empty

  Config top;
  preset(&top);
  EXPECT_EQ(DecodeConfig(" null ", &top), "");
  EXPECT_EQ(top.logfile, "keep");
  EXPECT_EQ(top.machine_id, "m");
  EXPECT_EQ(top.host_id, "h");
}

TEST(JsonDecode, TypeErrors) {
  const struct Case {
    std::string_view text;
    std::string_view err;
  } cases[] = {
      {"{\"logfile\":5}", "json: cannot unmarshal number into field \"logfile\" of type string"},
      {"{\"machineId\":true}", "json: cannot unmarshal bool into field \"machineId\" of type string"},
      {"{\"registration\":{\"siteId\":[]}}",
       "json: cannot unmarshal array into field \"registration.siteId\" of type string"},
      {"{\"REGISTRATION\":{\"SITEID\":-1}}",
       "json: cannot unmarshal number into field \"registration.siteId\" of type string"},
      {"{\"overrides\":{\"assetInfo\":{\"hostId\":{}}}}",
       "json: cannot unmarshal object into field \"overrides.assetInfo.hostId\" of type string"},
      {"{\"registration\":\"x\"}", "json: cannot unmarshal string into field \"registration\" of type Registration"},
      {"{\"overrides\":{\"assetInfo\":[]}}",
       "json: cannot unmarshal array into field \"overrides.assetInfo\" of type AssetInfo"},
      {"{\"overrides\":1}", "json: cannot unmarshal number into field \"overrides\" of type object"},
      {"[]", "json: cannot unmarshal array into value of type Config"},
      {"\"x\"", "json: cannot unmarshal string into value of type Config"},
      {"false", "json: cannot unmarshal bool into value of type Config"},
      {"{\"logfile\":1,\"machineId\":[]}", "json: cannot unmarshal number into field \"logfile\" of type string"},
      // A later syntax fault or end of stream wins.
      {"{\"logfile\":1,\"machineId\":[}", "invalid character '}' looking for beginning of value"},
      {"{\"logfile\":1", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"{\"registration\":{\"siteId\":[1,2]", "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Config cfg;
    EXPECT_EQ(DecodeConfig(c.text, &cfg), c.err);
  }
}

TEST(JsonDecode, DecodingGoesOnAfterATypeError) {
  Config cfg;
  EXPECT_EQ(DecodeConfig("{\"logfile\":1,\"machineId\":\"m\",\"registration\":{\"siteId\":{\"a\":[]},"
                         "\"companyId\":\"c\"}}",
                         &cfg),
            "json: cannot unmarshal number into field \"logfile\" of type string");
  EXPECT_EQ(cfg.machine_id, "m");
  EXPECT_EQ(cfg.company_id, "c");
}

TEST(JsonDecode, NestingDepth) {
  const auto nest = [](size_t depth, std::string_view open, std::string_view close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  const struct Case {
    std::string name;
    std::string text;
    std::string_view err;
  } cases[] = {
      {"object + 9999 arrays", "{\"x\":" + nest(9999, "[", "]") + ",\"query\":\"v\"}", ""},
      {"object + 10000 arrays", "{\"x\":" + nest(10000, "[", "]") + "}", "exceeded max depth"},
      {"10000 objects", nest(10000, "{\"a\":", "}").insert(50000, "null"), ""},
      {"10000 arrays", nest(10000, "[", "]"), "json: cannot unmarshal array into value of type Request"},
      {"10001 arrays", nest(10001, "[", "]"), "exceeded max depth"},
      {"1000000 [", std::string(1000000, '['), "exceeded max depth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    StringSource in(c.text);
    std::string err;
    EXPECT_EQ(Decode(in, req.members, "Request", &err) ? "" : err, c.err);
  }
}

TEST(JsonWriter, EscapesAsciiExactly) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  std::string out;
  AppendString(&out, ascii);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
            "\\u001d\\u001e\\u001f"
            " !\\\"#$%\\u0026'()*+,-./0123456789:;\\u003c=\\u003e?"
            "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7f\"");
}

TEST(JsonWriter, EscapesNonAscii) {
  const struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", "\"\""},
      {"\xC3\xA9\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\"\xC3\xA9\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80\xA7", "\"a\\u2028b\\u2029c\xE2\x80\xA7\""},
      {"\xFF", "\"\\ufffd\""},
      {"x\xC3", "\"x\\ufffd\""},
      {"\xE2\x82x", "\"\\ufffd\\ufffdx\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out = "prefix:";
    AppendString(&out, c.in);
    EXPECT_EQ(out, "prefix:" + std::string(c.out));
  }
}

void WriteReply(Writer& w, const std::vector<std::string>& errors) {
  w.BeginObject();
  w.Key("version");
  w.String("0.1.0");
  w.Key("messageId");
  w.String("42");
  w.Key("response");
  w.BeginObject();
  w.Key("version");
  w.String("v1.2.7");
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  w.Key("none");
  w.Null();
  w.Key("list");
  w.BeginArray();
  w.String("a&b");
  w.BeginArray();
  w.EndArray();
  w.Bool(true);
  w.Number("-1.50e+3");
  w.EndArray();
  w.Key("errors");
  w.StringList(errors);
  w.EndObject();
}

TEST(JsonWriter, Compact) {
  Writer w;
  WriteReply(w, {});
  EXPECT_EQ(w.text(),
            "{\"version\":\"0.1.0\",\"messageId\":\"42\",\"response\":{\"version\":\"v1.2.7\",\"empty\":{}},"
            "\"none\":null,\"list\":[\"a\\u0026b\",[],true,-1.50e+3],\"errors\":null}");
  Writer w2;
  w2.BeginObject();
  w2.Key("errors");
  w2.StringList({"unknown query: 'Version'", "x"});
  w2.EndObject();
  EXPECT_EQ(w2.Take(), "{\"errors\":[\"unknown query: 'Version'\",\"x\"]}");
  Writer w3;
  w3.StringList({"unknown query: 'Version'", "<x>"});
  EXPECT_EQ(w3.text(), "[\"unknown query: 'Version'\",\"\\u003cx\\u003e\"]");
}

TEST(JsonWriter, Indented) {
  Writer w("  ");
  WriteReply(w, {"e1", "e2"});
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"version\": \"0.1.0\",\n"
            "  \"messageId\": \"42\",\n"
            "  \"response\": {\n"
            "    \"version\": \"v1.2.7\",\n"
            "    \"empty\": {}\n"
            "  },\n"
            "  \"none\": null,\n"
            "  \"list\": [\n"
            "    \"a\\u0026b\",\n"
            "    [],\n"
            "    true,\n"
            "    -1.50e+3\n"
            "  ],\n"
            "  \"errors\": [\n"
            "    \"e1\",\n"
            "    \"e2\"\n"
            "  ]\n"
            "}");
  Writer tabs("\t");
  tabs.BeginObject();
  tabs.EndObject();
  EXPECT_EQ(tabs.text(), "{}");
}

TEST(JsonReindent, RewritesEveryValue) {
  const std::string_view text =
      " {\"b\" : [1, -0.50E+03,true,false,null,{}, []], \"a\":\"\\u0041\\/\\u003c\\uD83D\\uDE00\","
      "\"c\":{\"d\":\"\"}} ";
  std::string out, err;
  ASSERT_TRUE(Reindent(text, "  ", &out, &err)) << err;
  EXPECT_EQ(out,
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -0.50E+03,\n"
            "    true,\n"
            "    false,\n"
            "    null,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"a\": \"A/\\u003c\xF0\x9F\x98\x80\",\n"
            "  \"c\": {\n"
            "    \"d\": \"\"\n"
            "  }\n"
            "}");
  ASSERT_TRUE(Reindent(text, "", &out, &err)) << err;
  EXPECT_EQ(out, "{\"b\":[1,-0.50E+03,true,false,null,{},[]],\"a\":\"A/\\u003c\xF0\x9F\x98\x80\",\"c\":{\"d\":\"\"}}");
}

// A reply shown to people carries no character that a terminal acts on,
// and reads back to the same value: C0 as AppendString writes it, DEL, C1
// and the bidirectional controls as escapes of their own.
TEST(JsonReindent, WritesEveryControlAsAnEscape) {
  const std::string_view text =
      "[\"a\\u001b[2J\x7f\xC2\x85\xC2\x9b\xE2\x80\xAE\xE2\x81\xA6\\u0085\xC2\xA0\xE2\x80\xAF"
      "\xE2\x80\x8F\xD8\x9C\xE2\x80\xA8\"]";
  std::string out, err;
  ASSERT_TRUE(Reindent(text, "", &out, &err)) << err;
  EXPECT_EQ(out, "[\"a\\u001b[2J\\u007f\\u0085\\u009b\\u202e\\u2066\\u0085\xC2\xA0\xE2\x80\xAF\\u200f\\u061c\\u2028\"]");
  std::string plain;
  AppendString(&plain, "\x7f\xC2\x85\xE2\x80\xAE");
  EXPECT_EQ(plain, "\"\x7f\xC2\x85\xE2\x80\xAE\"");  // what the helper writes stays as it was
  std::string back;
  const Member members[] = {Member::Text("k", &back)};
  const std::string doc = "{\"k\": " + out.substr(1, out.size() - 2) + "}";
  StringSource in(doc);
  ASSERT_TRUE(Decode(in, members, "Test", &err)) << err;
  EXPECT_EQ(back, "a\x1b[2J\x7f\xC2\x85\xC2\x9b\xE2\x80\xAE\xE2\x81\xA6\xC2\x85\xC2\xA0\xE2\x80\xAF"
                  "\xE2\x80\x8F\xD8\x9C\xE2\x80\xA8");
}

TEST(JsonReindent, Faults) {
  const struct Case {
    std::string_view text;
    std::string_view out;  // when err is ""
    std::string_view err;
  } cases[] = {
      {" 12 ", "12", ""},
      {"\"x\"", "\"x\"", ""},
      {"{\"a\":1} x", "", "invalid character 'x' after top-level value"},
      {"12x", "", "invalid character 'x' after top-level value"},
      {"{\"a\":", "", "unexpected EOF"},
      {"", "", "EOF"},
      {"[1,]", "", "invalid character ']' looking for beginning of value"},
      {"[[[[[[[[[[", "", "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out, err;
    const bool ok = Reindent(c.text, "  ", &out, &err);
    EXPECT_EQ(ok ? "" : err, c.err);
    if (ok) {
      EXPECT_EQ(out, c.out);
    }
  }
  std::string out, err;
  EXPECT_FALSE(Reindent(std::string(10001, '['), "  ", &out, &err));
  EXPECT_EQ(err, "exceeded max depth");
}

// Each departure from RFC 8259 that a Syntax allows, accepted only with its
// switch: the same text fails with the default syntax.
TEST(JsonReindent, SyntaxAllowsOnlyWhatItSays) {
  Syntax all;
  all.comments = all.trailing_commas = all.newlines_in_strings = all.x_escapes = all.byte_order_mark =
      all.strict_utf8 = true;
  const struct Case {
    std::string_view text;
    std::string_view out;  // with `all`; "" when it fails there too
    std::string_view err;  // with `all`, when it fails
    std::string_view strict_err;  // with the default syntax
  } cases[] = {
      {"// a comment\n{\"a\": 1 /* here */, /**/\"b\"/***/:[2]} // end", "{\"a\":1,\"b\":[2]}", "",
       "invalid character '/' looking for beginning of value"},
      {"{\"a\": [1, 2,],}", "{\"a\":[1,2]}", "", "invalid character ']' looking for beginning of value"},
      {"[1,]", "[1]", "", "invalid character ']' looking for beginning of value"},
      {"\"a\nb\r\"", "\"a\\nb\\r\"", "", "invalid character '\\n' in string literal"},
      {"\"\\x41\\xe9\"", "\"A\u00e9\"", "", "invalid character 'x' in string escape code"},
      {"\xEF\xBB\xBF{}", "{}", "", "invalid character '\\u00ef' looking for beginning of value"},
      // What the switches still refuse.
      {"[,]", "", "invalid character ',' looking for beginning of value",
       "invalid character ',' looking for beginning of value"},
      {"{,}", "", "invalid character ',' looking for beginning of object key string",
       "invalid character ',' looking for beginning of object key string"},
      {"[1,,]", "", "invalid character ',' looking for beginning of value",
       "invalid character ',' looking for beginning of value"},
      {"[1] /* open", "", "unexpected EOF in comment", "invalid character '/' after top-level value"},
      {"[1 / 2]", "", "invalid character '/' after array element", "invalid character '/' after array element"},
      {"\"a\tb\"", "", "invalid character '\\t' in string literal", "invalid character '\\t' in string literal"},
      {"\"\\x4\"", "", "invalid character '\"' in \\x hexadecimal character escape",
       "invalid character 'x' in string escape code"},
      {"{\"k\": \"\xff\"}", "", "invalid UTF-8 in string literal", ""},
      {"{\"\xc3\": 1}", "", "invalid UTF-8 in string literal", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out, err;
    const bool ok = Reindent(c.text, "", &out, &err, all);
    EXPECT_EQ(ok ? "" : err, c.err);
    if (ok) {
      EXPECT_EQ(out, c.out);
    }
    err.clear();
    const bool strict = Reindent(c.text, "", &out, &err);
    EXPECT_EQ(strict ? "" : err, c.strict_err);
  }
  // A lower limit of nesting, and the reader's own as the most.
  Syntax shallow;
  shallow.max_depth = 3;
  std::string out, err;
  EXPECT_TRUE(Reindent("[[[]]]", "", &out, &err, shallow)) << err;
  EXPECT_FALSE(Reindent("[[[[]]]]", "", &out, &err, shallow));
  EXPECT_EQ(err, "exceeded max depth");
  shallow.max_depth = 1u << 20;
  EXPECT_FALSE(Reindent(std::string(10001, '['), "", &out, &err, shallow));
  EXPECT_EQ(err, "exceeded max depth");
}

// A comment across the reader's chunks is skipped whole, however long.
TEST(JsonReindent, LongCommentsAcrossChunks) {
  Syntax comments;
  comments.comments = true;
  const std::string text = "[1, /*" + std::string(200000, '*') + "*/ 2 //" + std::string(200000, 'x') + "\n]";
  std::string out, err;
  ASSERT_TRUE(Reindent(text, "", &out, &err, comments)) << err;
  EXPECT_EQ(out, "[1,2]");
}

// What a browser's profile file holds, walked: members by key (the last of
// repeated ones), elements, texts with every escape, numbers, and Absent
// for whatever is not there or of another kind.
TEST(JsonDocument, WalksEveryKindOfValue) {
  const std::string_view text =
      "{ \"settings\": {\"id1\": {\"state\": 1, \"api\": [\"nativeMessaging\", 7, \"st\\u006frage\"]},\n"
      "  \"id2\": {\"state\": 0, \"name\": \"A \\\"quoted\\\" \\\\ <name> \\ud83d\\ude00\\n\"}},\n"
      "  \"k\\u00e9y\": true, \"dup\": 1, \"dup\": {\"x\": null}, \"f\": false, \"n\": -12, \"big\": 9223372036854775808,\n"
      "  \"min\": -9223372036854775808, \"frac\": 1.5, \"exp\": 1e3, \"empty\": {}, \"none\": [] }";
  Document doc;
  std::string err;
  ASSERT_TRUE(doc.Parse(text, &err)) << err;
  const Value root = doc.root();
  EXPECT_EQ(root.kind(), Value::Kind::Object);
  const std::vector<std::pair<std::string, Value>> settings = root["settings"].Members();
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings[0].first, "id1");
  EXPECT_EQ(settings[0].second["state"].Integer(), 1);
  EXPECT_EQ(settings[0].second["api"].Texts(), (std::vector<std::string>{"nativeMessaging", "storage"}));
  EXPECT_EQ(settings[0].second["api"].Elements().size(), 3u);
  EXPECT_EQ(settings[1].first, "id2");
  EXPECT_EQ(settings[1].second["name"].Text(), "A \"quoted\" \\ <name> \xF0\x9F\x98\x80\n");
  EXPECT_EQ(root["k\xC3\xA9y"].Bool(), true);
  EXPECT_EQ(root["dup"]["x"].kind(), Value::Kind::Null);
  EXPECT_EQ(root["f"].Bool(), false);
  EXPECT_EQ(root["n"].Integer(), -12);
  EXPECT_EQ(root["min"].Integer(), INT64_MIN);
  const struct {
    const char* key;
    Value::Kind kind;
  } not_integers[] = {{"big", Value::Kind::Number}, {"frac", Value::Kind::Number}, {"exp", Value::Kind::Number},
                      {"f", Value::Kind::Bool},      {"empty", Value::Kind::Object}, {"missing", Value::Kind::Absent}};
  for (const auto& c : not_integers) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(root[c.key].kind(), c.kind);
    EXPECT_EQ(root[c.key].Integer(), std::nullopt);
  }
  EXPECT_TRUE(root["empty"].Members().empty());
  EXPECT_TRUE(root["none"].Elements().empty());
  // Asked of the wrong kind, or of what is not there, and on from there.
  EXPECT_TRUE(root["settings"]["id1"]["api"]["x"].absent());
  EXPECT_TRUE(root["missing"]["deeper"].absent());
  EXPECT_EQ(root["n"].Text(), "");
  EXPECT_EQ(root["settings"].Bool(), std::nullopt);
  EXPECT_TRUE(root["settings"].Elements().empty());
  EXPECT_TRUE(root["none"].Members().empty());
  EXPECT_TRUE(Value().absent());
}

// A file cut short while its writer was at it, or anything but one value,
// is an error with the reader's text; nothing of it is kept.
TEST(JsonDocument, RefusesWhatDoesNotParse) {
  const struct {
    std::string_view text;
    std::string_view err;
  } cases[] = {
      {"{\"extensions\": {\"settings\": {\"abc\": {\"state\": 1", "unexpected EOF"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Document doc;
    std::string err;
    ASSERT_TRUE(doc.Parse("{\"a\": 1}", &err)) << err;
    EXPECT_FALSE(doc.Parse(c.text, &err));
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(doc.root().absent());
  }
  Document deep;
  std::string err;
  EXPECT_FALSE(deep.Parse(std::string(10001, '['), &err));
  EXPECT_EQ(err, "exceeded max depth");
  // The deepest nesting allowed still walks.
  ASSERT_TRUE(deep.Parse(std::string(10000, '[') + std::string(10000, ']'), &err)) << err;
  Value v = deep.root();
  for (int i = 0; i < 9999; ++i) v = v.Elements().at(0);
  EXPECT_EQ(v.kind(), Value::Kind::Array);
  EXPECT_TRUE(v.Elements().empty());
}

}  // namespace
}  // namespace tolvane::json
