// Typed printf-style formatting for log lines and error texts.
//
// Conversions: %s and %v write a text (or an integer in decimal), %d an
// integer in decimal, %q a text in double quotes with backslash escapes,
// %% a percent sign. There are no flags, widths or precisions. A conversion
// without an argument writes "%!v(MISSING)" (with its own verb letter), a
// verb that does not fit its argument "%!d(string=abc)", a lone "%" at the
// end "%!(NOVERB)"; arguments without a conversion are appended as
// "%!(EXTRA <value>, <value>)".
// Arguments are checked at compile time: only texts and integers are taken.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tolvane::log {

class Arg {
 public:
  Arg(std::string_view s) : text_(s), is_text_(true) {}
  Arg(const std::string& s) : text_(s), is_text_(true) {}
  Arg(const char* s) : text_(s ? s : ""), is_text_(true) {}
  template <std::integral I>
  Arg(I v) : number_(static_cast<int64_t>(v)), is_text_(false) {}

  bool is_text() const { return is_text_; }
  std::string_view text() const { return text_; }
  int64_t number() const { return number_; }

 private:
  std::string_view text_;
  int64_t number_ = 0;
  bool is_text_;
};

std::string Format(std::string_view fmt, std::initializer_list<Arg> args);

template <class... A>
std::string Sprintf(std::string_view fmt, const A&... args) {
  return Format(fmt, {Arg(args)...});
}

// A text quoted as %q writes it: in double quotes, with \" \\ \n \r \t,
// \xNN for the other ASCII control characters and for bytes that are not
// UTF-8, \u00NN for U+0080..U+009F; other UTF-8 characters stay as they are.
std::string Quote(std::string_view s);

// Appends `v` in decimal, as %d writes it.
void AppendNumber(std::string* out, int64_t v);

// What a log line quotes of a text that came from outside: the text itself
// up to `limit` bytes; past that its first `limit` bytes (never splitting a
// UTF-8 character) and "... (N bytes)". Control characters in it are
// escaped as Quote escapes them (\n, \r, \t, \x1b, \u0085, \u202e, and \xNN for a
// byte that is not UTF-8), so that it can never break a log line in two or
// steer a terminal; quotes and backslashes stay as they are.
inline constexpr size_t kExcerptSize = 1024;
std::string Excerpt(std::string_view s, size_t limit = kExcerptSize);

}  // namespace tolvane::log
