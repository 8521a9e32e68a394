#include "cmd/helper/message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tolvane::helper {
namespace {

// A file in the temporary directory holding `content`, opened for reading.
class InputFile {
 public:
  explicit InputFile(const std::string& content) {
    path_ = ::testing::TempDir() + "message_test_" + std::to_string(counter_++);
    std::ofstream(path_, std::ios::binary) << content;
    std::string err;
    file_ = os::OpenForRead(path_, &err);
  }
  ~InputFile() { std::remove(path_.c_str()); }
  os::File& file() { return file_; }

 private:
  static inline int counter_ = 0;
  std::string path_;
  os::File file_;
};

std::string Framed(const std::string& body) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((body.size() >> (8 * i)) & 0xff);
  return s + body;
}

TEST(ReadMessage, Outcomes) {
  const struct Case {
    std::string input;
    ReadOutcome outcome;
    std::string query, message_id, err;
  } cases[] = {
      {"", ReadOutcome::EndOfInput, "", "", ""},
      {std::string("\x01", 1), ReadOutcome::Failed, "", "", "unexpected EOF"},
      {std::string("\x01\x00\x00", 3), ReadOutcome::Failed, "", "", "unexpected EOF"},
      {std::string("\x00\x00\x00\x00{\"query\":\"x\"}", 17), ReadOutcome::Done, "", "", ""},
      {Framed(R"({"query":"version","messageId":"42"})"), ReadOutcome::Done, "version", "42", ""},
      {Framed(R"({"Query":"a","MESSAGEID":"b","other":[1,{"x":null}]})"), ReadOutcome::Done, "a", "b", ""},
      {Framed(R"({"query":"a","query":"b"})"), ReadOutcome::Done, "b", "", ""},
      {Framed(R"({"query":"a","query":null})"), ReadOutcome::Done, "a", "", ""},
      {Framed("   "), ReadOutcome::Failed, "", "", "EOF"},
      {Framed("<html>"), ReadOutcome::Failed, "", "", "invalid character '<' looking for beginning of value"},
      {std::string("\xff\xff\xff\xff{}", 6), ReadOutcome::Done, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    InputFile in(c.input);
    Request req;
    std::string err;
    EXPECT_EQ(ReadMessage(in.file(), &req, &err), c.outcome);
    EXPECT_EQ(req.Query, c.query);
    EXPECT_EQ(req.MessageID, c.message_id);
    EXPECT_EQ(err, c.err);
  }
}

TEST(ReadMessage, LongValuesAreCutAndNamed) {
  const std::string max(kMaxRequestValue, 'q');
  // "é" is two bytes: a cut that would split one backs up before it.
  const std::string accents = "a" + [] {
    std::string s;
    for (size_t i = 0; i < kMaxRequestValue; ++i) s += "\xC3\xA9";
    return s;
  }();
  std::string escaped;
  for (size_t i = 0; i < kMaxRequestValue; ++i) escaped += "\\u0041";
  const struct Case {
    const char* name;
    std::string body;
    std::string query, message_id;
    std::vector<std::string> cut;
  } cases[] = {
      {"at the limit", R"({"query":")" + max + R"(","messageId":"m"})", max, "m", {}},
      {"one byte over", R"({"query":")" + max + R"(x","messageId":"m"})", max, "m",
       {"query cut to its first 32768 bytes"}},
      {"both over, in characters", R"({"messageId":")" + accents + R"(","query":")" + max + max + R"("})", max,
       accents.substr(0, kMaxRequestValue - 1), {"query cut to its first 32768 bytes", "messageId cut to its first 32768 bytes"}},
      {"escapes count as what they decode to", R"({"query":")" + escaped + R"("})", std::string(kMaxRequestValue, 'A'), "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputFile in(Framed(c.body));
    Request req;
    std::string err;
    ASSERT_EQ(ReadMessage(in.file(), &req, &err), ReadOutcome::Done) << err;
    EXPECT_EQ(req.Query.size(), c.query.size());
    EXPECT_TRUE(req.Query == c.query);  // not printed: 32 KiB each
    EXPECT_TRUE(req.MessageID == c.message_id);
    EXPECT_EQ(req.Cut, c.cut);
  }
}

TEST(ReadMessage, StopsAtTheAnnouncedLength) {
  // A second message behind the first must still be there afterwards.
  InputFile in(Framed(R"({"query":"a"})") + Framed(R"({"query":"b"})"));
  Request first, second;
  std::string err;
  ASSERT_EQ(ReadMessage(in.file(), &first, &err), ReadOutcome::Done);
  ASSERT_EQ(ReadMessage(in.file(), &second, &err), ReadOutcome::Done);
  EXPECT_EQ(first.Query, "a");
  EXPECT_EQ(second.Query, "b");
}

TEST(Marshal, EveryAnswerKind) {
  const struct Case {
    Answer answer;
    std::vector<std::string> errors;
    std::string json;
  } cases[] = {
      {std::monostate{}, {"unknown query: 'x'"},
       R"({"version":"0.1.0","messageId":"m","query":"q","response":null,"errors":["unknown query: 'x'"]})"},
      {VersionInfo{"v1.2.7", "0.1.0"}, {},
       R"({"version":"0.1.0","messageId":"m","query":"q","response":{"version":"v1.2.7","protocolVersion":"0.1.0"},"errors":null})"},
      {IPInfo{{}, ""}, {"e1", "e2"},
       R"({"version":"0.1.0","messageId":"m","query":"q","response":{"machineIps":null,"internetIp":""},"errors":["e1","e2"]})"},
      {IPInfo{{"127.0.0.1/8", "::1/128"}, "203.0.113.7"}, {},
       R"({"version":"0.1.0","messageId":"m","query":"q","response":{"machineIps":["127.0.0.1/8","::1/128"],"internetIp":"203.0.113.7"},"errors":null})"},
      {AssetInfo{"host", "DOM\\user", "guid", ""}, {},
       R"({"version":"0.1.0","messageId":"m","query":"q","response":{"hostId":"host","userId":"DOM\\user","assetId":"guid","machineId":""},"errors":null})"},
      {RegistrationInfo{"site&1", "co", AssetInfo{"h", "u", "a", "m"}}, {},
       R"({"version":"0.1.0","messageId":"m","query":"q","response":{"siteId":"site\u00261","companyId":"co","hostId":"h","userId":"u","assetId":"a","machineId":"m"},"errors":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Marshal(Response{protocolVersion, "m", "q", c.answer, c.errors}), c.json);
  }
}

TEST(WriteMessage, LengthPrefixThenBodyThroughTheBuffer) {
  const std::string path = ::testing::TempDir() + "message_test_out";
  std::string err;
  for (size_t size : {10u, 4092u, 4093u, 10000u}) {
    SCOPED_TRACE(size);
    {
      os::File out = os::CreateForWrite(path, true, &err);
      ASSERT_TRUE(out.valid()) << err;
      BufferedWriter w(out, 4096);
      Response r{protocolVersion, std::string(size, 'x'), "q", std::monostate{}, {}};
      ASSERT_TRUE(WriteMessage(w, r, &err)) << err;
      ASSERT_TRUE(w.Flush(&err)) << err;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string got = ss.str();
    const std::string body = Marshal(Response{protocolVersion, std::string(size, 'x'), "q", std::monostate{}, {}});
    EXPECT_EQ(got, Framed(body));
  }
  std::remove(path.c_str());
}

TEST(WriteMessage, RefusesAReplyOverOneMebibyte) {
  const std::string path = ::testing::TempDir() + "message_test_big";
  std::string err;
  // The envelope around a message identifier of n bytes.
  const size_t envelope = Marshal(Response{protocolVersion, "", "q", std::monostate{}, {}}).size();
  for (size_t body : {kMaxReplySize, kMaxReplySize + 1}) {
    SCOPED_TRACE(body);
    os::File out = os::CreateForWrite(path, true, &err);
    ASSERT_TRUE(out.valid()) << err;
    BufferedWriter w(out, 4096);
    Response r{protocolVersion, std::string(body - envelope, 'x'), "q", std::monostate{}, {}};
    const bool sent = WriteMessage(w, r, &err) && w.Flush(&err);
    EXPECT_EQ(sent, body == kMaxReplySize);
    if (!sent) {
      EXPECT_EQ(err, "reply of 1048577 bytes exceeds 1048576");
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<size_t>(in.tellg()), sent ? body + 4 : 0u) << "nothing at all of a refused reply";
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tolvane::helper
