/*
 * Runs the escaping over tables of byte strings, each row traced by its name or its text when it
 * fails. The first test compares the whole result of Visible, then feeds that result back through
 * ControlAt and Visible itself. The second calls ControlAt alone and checks both of its answers,
 * also for inputs where it must find nothing.
 */
#include "shared/text/visible.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::text {
namespace {

// What others have written to take over an administrator's terminal, and
// what reaches it instead.
TEST(Visible, MakesEveryControlAndStrayByteVisibleOnOneLine) {
  const struct Case {
    const char* name;
    // A hex escape takes in every hex digit that follows, so the separator row splits its literals
    // before b and c.
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain", "C:\\Program Files\\x /opt/h", "C:\\Program Files\\x /opt/h"},
      {"letters of other scripts", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
      {"clear screen", "/nonexist\x1b[2J", "/nonexist\\x1b[2J"},
      {"OSC title", "\x1b]0;root@host\x07x", "\\x1b]0;root@host\\x07x"},
      {"OSC 52 clipboard", "\x1b]52;c;Y2htb2QgNDc1NQ==\x1b\\", "\\x1b]52;c;Y2htb2QgNDc1NQ==\\x1b\\"},
      {"bare CR", "FAIL x\rok   x", "FAIL x\\x0dok   x"},
      {"CR LF", "a\r\nfix: icacls C:\\Windows", "a\\x0d\\x0afix: icacls C:\\Windows"},
      {"tab and NUL", std::string("a\tb\0c", 5), "a\\x09b\\x00c"},
      {"DEL", "a\x7fz", "a\\x7fz"},
      {"C1 NEL", "a\xc2\x85z", "a\\u0085z"},
      {"C1 CSI", "\xc2\x9bK", "\\u009bK"},
      {"C1 edges", "\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},
      {"right-to-left override", "exe.\xe2\x80\xaetxt", "exe.\\u202etxt"},
      {"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"marks: LRM, RLM, ALM", "a\xe2\x80\x8e\xe2\x80\x8f\xd8\x9cz", "a\\u200e\\u200f\\u061cz"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\u2028b\\u2029c"},
      {"neighbours of the bidi controls",
       "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\xd8\x9d",
       "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\xd8\x9d"},
      {"invalid UTF-8", "\xff \xc3 \xed\xa0\x80 \xc0\xaf \xe2\x80",
       "\\xff \\xc3 \\xed\\xa0\\x80 \\xc0\\xaf \\xe2\\x80"},
      {"a C1 lead cut short", "\xc2", "\\xc2"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = Visible(c.text);
    EXPECT_EQ(shown, c.shown);
    // Tries every byte offset, not just the starts of characters. Offsets inside a kept multibyte
    // character give 0 as well, since no control begins with a continuation byte.
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(ControlAt(std::string_view(shown).substr(i)), 0u) << i;
    // Holds because the backslash is not escaped: ESC becomes the four ASCII characters \x1b,
    // which a second pass copies unchanged.
    EXPECT_EQ(Visible(shown), shown);  // nothing left to escape
  }
}

TEST(Visible, ControlAtNamesTheCodePointAndItsLength) {
  const struct Case {
    std::string text;
    // Covers the leading control only: 1 for ESC followed by a bracket, whatever comes after it.
    size_t length;
    char32_t code;
  } cases[] = {
      {std::string(1, '\0'), 1, 0},
      {"\x1b[", 1, 0x1b},
      {"\n", 1, '\n'},
      {"\x7fx", 1, 0x7f},
      {"\xc2\x9b", 2, 0x9b},
      {"\xe2\x80\xae", 3, 0x202e},
      {"\xe2\x81\xa9", 3, 0x2069},
      {"\xe2\x80\x8f", 3, 0x200f},
      {"\xe2\x80\xa8", 3, 0x2028},
      {"\xd8\x9c", 2, 0x061c},
      {" ", 0, 0},
      {"\xc2\xa0", 0, 0},
      {"\xe2\x80", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // Starting from 0 lets the rows of length 0 show that the code is left untouched when nothing
    // is found; NUL also has code 0 and differs from them only by its length of 1.
    char32_t code = 0;
    EXPECT_EQ(ControlAt(c.text, &code), c.length);
    EXPECT_EQ(code, c.code);
  }
}

}  // namespace
}  // namespace tolvane::text
