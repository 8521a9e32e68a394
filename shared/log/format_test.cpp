#include "shared/log/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tolvane::log {
namespace {

TEST(Format, ExcerptKeepsShortTextsAndCutsLongOnesAtACharacter) {
  const struct Case {
    std::string in;
    size_t limit;
    std::string want;
  } cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd... (5 bytes)"},
      {"ab\xC3\xA9z", 3, "ab... (5 bytes)"},          // é would be split
      {"a\xE2\x82\xAC\xE2\x82\xAC", 4, "a\xE2\x82\xAC... (7 bytes)"},
      // Text from outside never breaks a line in two or steers a terminal.
      {"1.2.3.4\n\x1b[31mFAKE ERROR", 64, "1.2.3.4\\n\\x1b[31mFAKE ERROR"},
      {"a\r\tb\x7f\xC2\x85" "c\xFF", 64, "a\\r\\tb\\x7f\\u0085c\\xff"},
      {"C:\\Temp \"q\"", 64, "C:\\Temp \"q\""},  // quotes and backslashes stay
      {"ab\ncd", 3, "ab\\n... (5 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Excerpt(c.in, c.limit), c.want) << c.in;
  EXPECT_EQ(Excerpt(std::string(64 << 20, '<')).size(), kExcerptSize + std::string("... (67108864 bytes)").size());
}

TEST(Format, AppendNumberWritesDecimalAfterWhatIsThere) {
  const struct Case {
    int64_t v;
    std::string want;
  } cases[] = {
      {0, "x=0"},
      {7, "x=7"},
      {-42, "x=-42"},
      {INT64_MAX, "x=9223372036854775807"},
      {INT64_MIN, "x=-9223372036854775808"},
  };
  for (const Case& c : cases) {
    std::string out = "x=";
    AppendNumber(&out, c.v);
    EXPECT_EQ(out, c.want);
  }
}

TEST(Format, Conversions) {
  const std::string text = "EOF";
  const struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {Sprintf("error reading message: %v", text), "error reading message: EOF"},
      {Sprintf("Overriding discovered hostname with: %s", "HOST1"), "Overriding discovered hostname with: HOST1"},
      {Sprintf("%s|%v", std::string_view("a\tb\n"), ""), "a\tb\n|"},
      {Sprintf("%d %v %s", 42, -7, int64_t{INT64_MIN}), "42 -7 -9223372036854775808"},
      {Sprintf("%d", uint16_t{65535}), "65535"},
      {Sprintf("%q", "say \"hi\"\n"), "\"say \\\"hi\\\"\\n\""},
      {Sprintf("100%% done"), "100% done"},
      {Sprintf("%%%s%%", "x"), "%x%"},
      {Sprintf("no verbs"), "no verbs"},
      {Sprintf(""), ""},
      {Sprintf("%s and %v", "one"), "one and %!v(MISSING)"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("x", "extra"), "x%!(EXTRA extra)"},
      {Sprintf("%s", "a", "b", 3), "a%!(EXTRA b, 3)"},
      {Sprintf("%d", "abc"), "%!d(string=abc)"},
      {Sprintf("%q", 5), "%!q(int=5)"},
      {Sprintf("%x", 5), "%!x(int=5)"},
      {Sprintf("%\xc3\xa9", "a"), "%!\xc3\xa9(string=a)"},
      {Sprintf("50%"), "50%!(NOVERB)"},
      {Sprintf("%s%", "a"), "a%!(NOVERB)"},
      {Sprintf("%v", static_cast<const char*>(nullptr)), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Format, ArgumentsMayBeTemporaries) {
  // The Arg list only views its texts; the call must finish with them alive.
  EXPECT_EQ(Sprintf("%s-%s", std::string(40, 'a'), std::to_string(12345)), std::string(40, 'a') + "-12345");
}

TEST(Quote, Escapes) {
  const struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r", "\"\\n\\t\\r\""},
      {std::string("\x00\x01\x1b\x7f", 4), "\"\\x00\\x01\\x1b\\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\x9b" "1m", "\"\\u009b1m\""},
      {"\xc2\xa0", "\"\xc2\xa0\""},
      {"abc\xe2\x80\xae" "fdp.exe", "\"abc\\u202efdp.exe\""},
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\"\\u2066x\\u2069\""},
      {"\xe2\x80\x8f", "\"\\u200f\""},
      {"bad \xff byte", "\"bad \\xff byte\""},
      {"cut \xe2\x82", "\"cut \\xe2\\x82\""},
      {"overlong \xc0\xaf", "\"overlong \\xc0\\xaf\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\xed\\xa0\\x80\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace tolvane::log
