#include "cmd/admin/query.h"

#include <gtest/gtest.h>

#include "internal/hostcall/hostcall.h"

namespace tolvane::admin {
namespace {

TEST(Query, SortsWhatTheHelperWrote) {
  const std::string reply = hostcall::FrameRequest("version", "1");
  // The line a helper without a configuration writes on standard output.
  const std::string startup_error =
      "2026-12-16T21:55:53.749Z\t\x1b[31mERROR\x1b[0m\tlog/log.h:142\tError tolvane-helper.conf could not be found\n";
  const struct Case {
    const char* name;
    std::string out;
    hostcall::HelperOutput::Kind kind;
    std::string text;
  } cases[] = {
      {"a reply", reply, hostcall::HelperOutput::Kind::Reply, reply.substr(4)},
      {"the start-up error line", startup_error, hostcall::HelperOutput::Kind::Text, startup_error},
      {"three letters", "abc", hostcall::HelperOutput::Kind::Text, "abc"},
      {"nothing", "", hostcall::HelperOutput::Kind::Garbled, "no reply (0 bytes on standard output)"},
      {"a frame cut short", reply.substr(0, reply.size() - 1), hostcall::HelperOutput::Kind::Garbled,
       "length prefix says 35 bytes, 34 followed"},
      {"a reply and more", reply + "x", hostcall::HelperOutput::Kind::Garbled, "length prefix says 35 bytes, 36 followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const hostcall::HelperOutput o = hostcall::JudgeOutput(c.out);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.text, c.text);
  }
}

TEST(Query, ShowsTextSafelyForATerminal) {
  const struct Case {
    std::string text;
    size_t limit;
    std::string shown;
  } cases[] = {
      {"one\ntwo", 100, "  one\n  two\n"},
      {"a\tb\r\nc\n", 100, "  a\tb\n  c\n"},
      {"\x1b[31mERROR\x1b[0m ok", 100, "  ERROR ok\n"},
      {"\x1b]0;title\x07 bell\rcr", 100, "  \\x1b]0;title\\x07 bell\\x0dcr\n"},
      {"caf\xc3\xa9 \xc2\x85 \xff \xed\xa0\x80", 100, "  caf\xc3\xa9 \\u0085 \\xff \\xed\\xa0\\x80\n"},
      // Only colours are taken out; every other sequence shows.
      {"\x1b[2J\x1b]52;c;eA==\x07\x7f \xc2\x9bK \xe2\x80\xaetxt \xe2\x81\xa6", 100,
       "  \\x1b[2J\\x1b]52;c;eA==\\x07\\x7f \\u009bK \\u202etxt \\u2066\n"},
      {"a\n\x1b[1mb\x1b[0m\tc\r\n\n", 100, "  a\n  b\tc\n  \n"},
      {"", 100, ""},
      // Cut at a whole character: the two bytes of the é stay together.
      {"abc\xc3\xa9xyz", 4, "  abc\xc3\xa9\n  ... (8 bytes)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShowText(c.text, "  ", c.limit), c.shown);
  }
}

}  // namespace
}  // namespace tolvane::admin
