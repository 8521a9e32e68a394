#include "shared/json/json.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "shared/text/utf8.h"
#include "shared/text/visible.h"

namespace tolvane::json {

bool StringSource::Read(char* buf, size_t n, size_t* got, std::string* err) {
  const size_t k = std::min(n, data_.size());
  if (k > 0) std::memcpy(buf, data_.data(), k);
  data_.remove_prefix(k);
  *got = k;
  return true;
}

namespace {

constexpr size_t kMaxDepth = 10000;
// Big enough that a long skipped string costs few Read calls, small enough
// not to matter per message.
constexpr size_t kBufferSize = 64 * 1024;

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The offending byte as error texts show it: printable ASCII as itself, the
// quote characters and the backslash specially, C escapes where C has them,
// other ASCII as \xNN and any byte from 0x80 up as \u00NN (the Latin-1
// character of that value), so that an error text is always plain ASCII.
std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\'': return "'\\''";
    case '"': return "'\"'";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', static_cast<char>(c), '\''};
  char b[16];
  std::snprintf(b, sizeof b, c < 0x80 ? "'\\x%02x'" : "'\\u%04x'", c);
  return b;
}

std::string Invalid(unsigned char c, std::string_view context) {
  std::string s = "invalid character ";
  s += QuoteChar(c);
  s += ' ';
  s += context;
  return s;
}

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

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Index of the first byte in p[0, n) that ends a plain run inside a string:
// '"', '\\', a control character, or (when `stop_high`) any byte >= 0x80.
// Eight bytes at a time: skipping a long ignored string is this loop.
size_t FindSpecial(const char* p, size_t n, bool stop_high) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t high_mask = stop_high ? kHigh : 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    const uint64_t q = x ^ (kOnes * '"');
    const uint64_t b = x ^ (kOnes * '\\');
    // A byte's high bit is set when it is zero after the xor (the quote or
    // the backslash) or below 0x20. Borrows can only mark bytes after a
    // real hit, so the lowest mark is exact.
    const uint64_t t =
        (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((x - kOnes * 0x20) & ~x) | (x & high_mask)) & kHigh;
    if (t != 0) {
      if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(t) / 8;
      break;
    }
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || (stop_high && c >= 0x80)) return i;
  }
  return n;
}

// A pull reader over the first JSON value of a Source. Next() returns one
// token at a time and checks the grammar with an explicit container stack.
// After Key, String or Number the token's text is still unread: TakeString
// or TakeNumber read it, and otherwise the next call skips it. The reader
// never asks the source for a byte once the value is complete.
class Reader {
 public:
  enum class Token {
    End,  // the first value is complete
    Error,
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    Key,
    String,
    Number,
    True,
    False,
    Null,
  };

  explicit Reader(Source& in, const Syntax& syntax = {})
      : in_(in), buf_(new char[kBufferSize]), syntax_(syntax) {
    syntax_.max_depth = std::min(syntax_.max_depth, kMaxDepth);
  }

  Token Next();
  // Decodes the pending string, appending to *out at most `limit` bytes;
  // the rest of the string is still read and checked.
  bool TakeString(std::string* out, size_t limit = SIZE_MAX) {
    pending_ = Pending::None;
    return LexString(out, limit);
  }
  // Appends the pending number's text as it stands.
  bool TakeNumber(std::string* out) {
    pending_ = Pending::None;
    return LexNumber(out);
  }
  // Skips the rest of the value that `first` began.
  bool SkipValue(Token first);
  // After End: fails unless only white space follows the value.
  bool ExpectEnd();

  const std::string& error() const { return err_; }
  // How many bytes of the stream come before the one the reader is at.
  size_t offset() const { return consumed_ + pos_; }

 private:
  enum class State { Value, FirstElement, KeyOrEnd, Key, Colon, CommaOrEnd, Done };
  enum class Pending { None, String, Number };

  bool Ensure(size_t k);
  int Peek() { return Ensure(1) ? static_cast<unsigned char>(buf_[pos_]) : -1; }
  int SkipSpace();
  bool Fail(std::string text);
  // The stream ended (or failed) where more of the value was needed.
  bool FailEof() { return Fail(started_ ? "unexpected EOF" : "EOF"); }
  bool FinishPending();
  bool LexString(std::string* out, size_t limit);
  bool LexEscape(std::string* out, size_t limit);
  bool LexUtf8(std::string* out, size_t limit);
  bool LexNumber(std::string* out);
  bool LexDigits(std::string* out);
  bool LexLiteral(std::string_view word);
  bool PeekLowSurrogate(uint32_t* lo);
  bool SkipComment();
  void Close();
  void AfterValue() { state_ = stack_.empty() ? State::Done : State::CommaOrEnd; }

  Source& in_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t consumed_ = 0;  // bytes moved out of the buffer before buf_[0]
  bool eof_ = false;
  bool failed_ = false;
  bool started_ = false;  // a byte of the value has been seen
  std::string err_;
  State state_ = State::Value;
  Pending pending_ = Pending::None;
  std::vector<char> stack_;  // '{' or '[' per open container
  Syntax syntax_;
};

bool Reader::Fail(std::string text) {
  // The first fault stands; a read error in particular is never replaced by
  // the "unexpected EOF" that its callers see next.
  if (!failed_) {
    failed_ = true;
    err_ = std::move(text);
  }
  return false;
}

// Makes k bytes (k is small) available at pos_, reading only while they are
// missing. False at the end of the stream or after a read error.
bool Reader::Ensure(size_t k) {
  while (end_ - pos_ < k) {
    if (eof_ || failed_) return false;
    if (pos_ > 0) {
      std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
      end_ -= pos_;
      consumed_ += pos_;
      pos_ = 0;
    }
    size_t got = 0;
    std::string read_err;
    if (!in_.Read(buf_.get() + end_, kBufferSize - end_, &got, &read_err)) {
      Fail(std::move(read_err));
      return false;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    end_ += got;
  }
  return true;
}

int Reader::SkipSpace() {
  for (;;) {
    while (pos_ < end_) {
      const auto c = static_cast<unsigned char>(buf_[pos_]);
      if (c == '/' && syntax_.comments) {
        if (!SkipComment()) return failed_ ? -1 : '/';
        continue;
      }
      if (!IsSpace(c)) return c;
      ++pos_;
    }
    if (!Ensure(1)) return -1;
  }
}

// At a '/': skips the comment it starts and returns true, or returns false
// leaving the '/' in place when it starts none (or, with failed_ set, when
// a block comment has no end).
bool Reader::SkipComment() {
  if (!Ensure(2)) return false;
  const char kind = buf_[pos_ + 1];
  if (kind != '/' && kind != '*') return false;
  pos_ += 2;
  for (bool star = false;;) {
    if (pos_ == end_ && !Ensure(1)) {
      // A line comment may end the text; a block comment must be closed.
      if (kind == '/') return !failed_;
      if (!failed_) Fail("unexpected EOF in comment");
      return false;
    }
    const char c = buf_[pos_++];
    if (kind == '/' && (c == '\n' || c == '\r')) return true;
    if (kind == '*' && star && c == '/') return true;
    star = c == '*';
  }
}

bool Reader::FinishPending() {
  const Pending p = pending_;
  pending_ = Pending::None;
  if (p == Pending::String) return LexString(nullptr, 0);
  if (p == Pending::Number) return LexNumber(nullptr);
  return true;
}

void Reader::Close() {
  stack_.pop_back();
  AfterValue();
}

Reader::Token Reader::Next() {
  if (failed_ || !FinishPending()) return Token::Error;
  for (;;) {
    int c;
    switch (state_) {
      case State::Done:
        return Token::End;

      case State::Value:
      case State::FirstElement:
        if (!started_ && syntax_.byte_order_mark && Ensure(3) && std::memcmp(buf_.get() + pos_, "\xEF\xBB\xBF", 3) == 0) {
          pos_ += 3;
        }
        c = SkipSpace();
        if (c < 0) return FailEof(), Token::Error;
        started_ = true;
        if (c == ']' && state_ == State::FirstElement) {
          ++pos_;
          Close();
          return Token::EndArray;
        }
        switch (c) {
          case '{':
          case '[':
            if (stack_.size() >= syntax_.max_depth) return Fail("exceeded max depth"), Token::Error;
            ++pos_;
            stack_.push_back(static_cast<char>(c));
            state_ = c == '{' ? State::KeyOrEnd : State::FirstElement;
            return c == '{' ? Token::BeginObject : Token::BeginArray;
          case '"':
            ++pos_;
            pending_ = Pending::String;
            AfterValue();
            return Token::String;
          case 't':
            if (!LexLiteral("true")) return Token::Error;
            AfterValue();
            return Token::True;
          case 'f':
            if (!LexLiteral("false")) return Token::Error;
            AfterValue();
            return Token::False;
          case 'n':
            if (!LexLiteral("null")) return Token::Error;
            AfterValue();
            return Token::Null;
          default:
            if (c == '-' || IsDigit(c)) {
              pending_ = Pending::Number;
              AfterValue();
              return Token::Number;
            }
            return Fail(Invalid(c, "looking for beginning of value")), Token::Error;
        }

      case State::KeyOrEnd:
      case State::Key:
        c = SkipSpace();
        if (c < 0) return FailEof(), Token::Error;
        if (c == '}' && state_ == State::KeyOrEnd) {
          ++pos_;
          Close();
          return Token::EndObject;
        }
        if (c != '"') {
          return Fail(Invalid(c, "looking for beginning of object key string")), Token::Error;
        }
        ++pos_;
        pending_ = Pending::String;
        state_ = State::Colon;
        return Token::Key;

      case State::Colon:
        c = SkipSpace();
        if (c < 0) return FailEof(), Token::Error;
        if (c != ':') return Fail(Invalid(c, "after object key")), Token::Error;
        ++pos_;
        state_ = State::Value;
        break;

      case State::CommaOrEnd: {
        c = SkipSpace();
        if (c < 0) return FailEof(), Token::Error;
        const bool object = stack_.back() == '{';
        if (c == ',') {
          ++pos_;
          // A trailing comma: the container may close where a member or
          // element would begin.
          state_ = object ? (syntax_.trailing_commas ? State::KeyOrEnd : State::Key)
                          : (syntax_.trailing_commas ? State::FirstElement : State::Value);
          break;
        }
        if (c == (object ? '}' : ']')) {
          ++pos_;
          Close();
          return object ? Token::EndObject : Token::EndArray;
        }
        return Fail(Invalid(c, object ? "after object key:value pair" : "after array element")),
               Token::Error;
      }
    }
  }
}

bool Reader::SkipValue(Token first) {
  if (first == Token::Error) return false;
  if (first == Token::BeginObject || first == Token::BeginArray) {
    const size_t depth = stack_.size() - 1;
    while (stack_.size() > depth) {
      if (Next() == Token::Error) return false;
    }
    return true;
  }
  return FinishPending();
}

bool Reader::ExpectEnd() {
  if (!FinishPending()) return false;
  const int c = SkipSpace();
  if (c >= 0) return Fail(Invalid(c, "after top-level value"));
  return !failed_;
}

bool Reader::LexLiteral(std::string_view word) {
  ++pos_;  // the first letter, already seen
  for (size_t i = 1; i < word.size(); ++i) {
    const int c = Peek();
    if (c < 0) return FailEof();
    if (c != word[i]) {
      std::string context = "in literal ";
      context += word;
      context += " (expecting ";
      context += QuoteChar(static_cast<unsigned char>(word[i]));
      context += ')';
      return Fail(Invalid(c, context));
    }
    ++pos_;
  }
  return true;
}

bool Reader::LexDigits(std::string* out) {
  for (;;) {
    size_t i = pos_;
    while (i < end_ && IsDigit(static_cast<unsigned char>(buf_[i]))) ++i;
    if (out) out->append(buf_.get() + pos_, i - pos_);
    pos_ = i;
    if (pos_ < end_) return true;
    // A number ends where its digits do, also at the end of the stream.
    if (!Ensure(1)) return !failed_;
  }
}

// RFC 8259: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool Reader::LexNumber(std::string* out) {
  auto take = [&](int c) {
    if (out) out->push_back(static_cast<char>(c));
    ++pos_;
  };
  int c = Peek();
  if (c == '-') {
    take(c);
    c = Peek();
    if (c < 0) return FailEof();
    if (!IsDigit(c)) return Fail(Invalid(c, "in numeric literal"));
  }
  if (c == '0') {
    take(c);
  } else if (!LexDigits(out)) {
    return false;
  }
  c = Peek();
  if (c == '.') {
    take(c);
    c = Peek();
    if (c < 0) return FailEof();
    if (!IsDigit(c)) return Fail(Invalid(c, "after decimal point in numeric literal"));
    if (!LexDigits(out)) return false;
    c = Peek();
  }
  if (c == 'e' || c == 'E') {
    take(c);
    c = Peek();
    if (c == '+' || c == '-') {
      take(c);
      c = Peek();
    }
    if (c < 0) return FailEof();
    if (!IsDigit(c)) return Fail(Invalid(c, "in exponent of numeric literal"));
    if (!LexDigits(out)) return false;
  }
  return !failed_;
}

bool Reader::LexString(std::string* out, size_t limit) {
  auto append = [&](const char* p, size_t n) {
    if (out && out->size() < limit) out->append(p, std::min(n, limit - out->size()));
  };
  for (;;) {
    if (pos_ == end_ && !Ensure(1)) return FailEof();
    const char* p = buf_.get() + pos_;
    const size_t n = end_ - pos_;
    // Only a decoded string must look at bytes >= 0x80, unless invalid
    // UTF-8 is a fault; a skipped one is otherwise checked for nothing but
    // its syntax.
    const size_t i = FindSpecial(p, n, out != nullptr || syntax_.strict_utf8);
    append(p, i);
    pos_ += i;
    if (i == n) continue;
    const auto c = static_cast<unsigned char>(buf_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (!LexEscape(out, limit)) return false;
    } else if ((c == '\n' || c == '\r') && syntax_.newlines_in_strings) {
      append(p + i, 1);
      ++pos_;
    } else if (c < 0x20) {
      return Fail(Invalid(c, "in string literal"));
    } else if (!LexUtf8(out, limit)) {
      return Fail("invalid UTF-8 in string literal");
    }
  }
}

// One byte >= 0x80 at pos_: copies its sequence when valid, else writes
// U+FFFD for that byte alone (or, with strict_utf8, returns false). Only
// continuation bytes are read ahead, and a continuation byte is never the
// closing quote, so this never reads past the string.
bool Reader::LexUtf8(std::string* out, size_t limit) {
  const size_t want = text::Utf8LeadLength(static_cast<unsigned char>(buf_[pos_]));
  size_t have = 1;
  while (have < want && Ensure(have + 1) && text::IsUtf8Continuation(static_cast<unsigned char>(buf_[pos_ + have]))) {
    ++have;
  }
  const size_t len = text::Utf8SequenceLength(std::string_view(buf_.get() + pos_, have));
  if (len == 0 && syntax_.strict_utf8) return false;
  const char* bytes = len > 0 ? buf_.get() + pos_ : kReplacement;
  const size_t n = len > 0 ? len : 3;
  if (out && out->size() < limit) out->append(bytes, std::min(n, limit - out->size()));
  pos_ += len > 0 ? len : 1;
  return true;
}

bool Reader::LexEscape(std::string* out, size_t limit) {
  ++pos_;  // the backslash
  const int c = Peek();
  if (c < 0) return FailEof();
  char simple = 0;
  switch (c) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    case 'x':
      if (syntax_.x_escapes) break;
      [[fallthrough]];
    default: return Fail(Invalid(c, "in string escape code"));
  }
  ++pos_;
  std::string decoded;
  if (simple != 0) {
    decoded.push_back(simple);
  } else if (c == 'x') {
    uint32_t cp = 0;
    for (int i = 0; i < 2; ++i) {
      const int h = Peek();
      if (h < 0) return FailEof();
      const int v = HexValue(h);
      if (v < 0) return Fail(Invalid(h, "in \\x hexadecimal character escape"));
      cp = cp << 4 | static_cast<uint32_t>(v);
      ++pos_;
    }
    AppendUtf8(&decoded, cp);
  } else {
    uint32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = Peek();
      if (h < 0) return FailEof();
      const int v = HexValue(h);
      if (v < 0) return Fail(Invalid(h, "in \\u hexadecimal character escape"));
      cp = cp << 4 | static_cast<uint32_t>(v);
      ++pos_;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      uint32_t lo = 0;
      if (cp <= 0xDBFF && PeekLowSurrogate(&lo)) {
        pos_ += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      } else {
        cp = 0xFFFD;
      }
    }
    AppendUtf8(&decoded, cp);
  }
  if (out && out->size() < limit) out->append(decoded, 0, limit - out->size());
  return true;
}

// Whether a \uDC00-\uDFFF escape follows at pos_, without consuming it.
// Each byte looked at is one the unclosed string needs anyway.
bool Reader::PeekLowSurrogate(uint32_t* lo) {
  if (!Ensure(1) || buf_[pos_] != '\\') return false;
  if (!Ensure(2) || buf_[pos_ + 1] != 'u') return false;
  uint32_t v = 0;
  for (size_t k = 2; k < 6; ++k) {
    if (!Ensure(k + 1)) return false;
    const int h = HexValue(static_cast<unsigned char>(buf_[pos_ + k]));
    if (h < 0) return false;
    v = v << 4 | static_cast<uint32_t>(h);
  }
  *lo = v;
  return v >= 0xDC00 && v <= 0xDFFF;
}

using Token = Reader::Token;

const char* KindName(Token t) {
  switch (t) {
    case Token::String: return "string";
    case Token::Number: return "number";
    case Token::True:
    case Token::False: return "bool";
    case Token::BeginArray: return "array";
    case Token::BeginObject: return "object";
    default: return "null";
  }
}

// The decoded key with letters folded the way Unicode simple case folding
// folds onto ASCII: A-Z to a-z, U+017F (long s) to s, U+212A (Kelvin sign)
// to k. Member keys are ASCII, so no other character can matter.
std::string FoldKey(std::string_view key) {
  std::string folded;
  folded.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c >= 'A' && c <= 'Z') {
      folded.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      folded.push_back('s');
      i += 1;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      folded.push_back('k');
      i += 2;
    } else {
      folded.push_back(c);
    }
  }
  return folded;
}

bool EqualsFolded(std::string_view member_key, std::string_view folded) {
  if (member_key.size() != folded.size()) return false;
  for (size_t i = 0; i < folded.size(); ++i) {
    char c = member_key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != folded[i]) return false;
  }
  return true;
}

const Member* Select(Record rec, std::string_view key) {
  for (const Member& m : rec) {
    if (m.key == key) return &m;
  }
  const std::string folded = FoldKey(key);
  for (const Member& m : rec) {
    if (EqualsFolded(m.key, folded)) return &m;
  }
  return nullptr;
}

// How much of a key is worth keeping: a key that folds to a member key is
// at most three bytes per byte of it (U+212A is three bytes), so anything
// longer matches nothing and need not be stored.
size_t KeyLimit(Record rec) {
  size_t longest = 0;
  for (const Member& m : rec) longest = std::max(longest, m.key.size());
  return 3 * longest + 1;
}

// Cuts `s` to at most `n` bytes without splitting a UTF-8 sequence (the
// decoded text is valid UTF-8: invalid bytes became U+FFFD).
void CutToCharacter(std::string* s, size_t n) { s->resize(text::Utf8CutPoint(*s, n)); }

}  // namespace

bool Decode(Source& in, Record root, std::string_view root_name, std::string* err, const Syntax& syntax,
            size_t* fault_at) {
  Reader r(in, syntax);
  size_t type_fault_at = 0;
  auto failed = [&] {
    *err = r.error();
    if (fault_at != nullptr) *fault_at = r.offset();
    return false;
  };
  Token t = r.Next();
  if (t == Token::Error) return failed();
  if (t == Token::Null) return true;
  if (t != Token::BeginObject) {
    std::string type_err = "json: cannot unmarshal ";
    type_err += KindName(t);
    type_err += " into value of type ";
    type_err += root_name;
    if (!r.SkipValue(t)) return failed();
    *err = std::move(type_err);
    if (fault_at != nullptr) *fault_at = r.offset();
    return false;
  }

  struct Frame {
    Record record;
    size_t path_len;  // length of `path` outside this record
  };
  std::vector<Frame> frames{{root, 0}};
  std::string path;  // member keys leading to the innermost record, dotted
  std::string key;
  std::string type_err;  // the first value of the wrong kind
  while (!frames.empty()) {
    t = r.Next();
    if (t == Token::Error) return failed();
    if (t == Token::EndObject) {
      path.resize(frames.back().path_len);
      frames.pop_back();
      continue;
    }
    const Record rec = frames.back().record;
    key.clear();
    if (!r.TakeString(&key, KeyLimit(rec))) return failed();
    const Member* m = Select(rec, key);
    t = r.Next();
    if (t == Token::Error) return failed();
    if (m == nullptr) {
      if (!r.SkipValue(t)) return failed();
      continue;
    }
    if (t == Token::Null) {
      if (m->kind == Member::Kind::OptionalText) m->optional->reset();
      continue;
    }
    bool fits = false;
    switch (m->kind) {
      case Member::Kind::Text:
        if (t == Token::String) {
          fits = true;
          m->text->clear();
          if (m->limit == 0) {
            if (!r.TakeString(m->text)) return failed();
            break;
          }
          // One byte past the limit tells a value that fits from one that
          // does not; the rest of a longer one is read and dropped.
          if (!r.TakeString(m->text, m->limit + 1)) return failed();
          const bool longer = m->text->size() > m->limit;
          if (longer) CutToCharacter(m->text, m->limit);
          if (m->cut) *m->cut = longer;
        }
        break;
      case Member::Kind::OptionalText:
        if (t == Token::String) {
          fits = true;
          m->optional->emplace();
          if (!r.TakeString(&**m->optional)) return failed();
        }
        break;
      case Member::Kind::Record:
        if (t == Token::BeginObject) {
          fits = true;
          const size_t outer = path.size();
          if (!path.empty()) path += '.';
          path += m->key;
          frames.push_back({m->record, outer});
        }
        break;
    }
    if (fits) continue;
    if (type_err.empty()) {
      type_fault_at = r.offset();
      type_err = "json: cannot unmarshal ";
      type_err += KindName(t);
      type_err += " into field \"";
      type_err += path;
      if (!path.empty()) type_err += '.';
      type_err += m->key;
      type_err += "\" of type ";
      if (m->kind != Member::Kind::Record) {
        type_err += "string";
      } else {
        type_err += m->type_name.empty() ? std::string_view("object") : m->type_name;
      }
    }
    if (!r.SkipValue(t)) return failed();
  }
  if (!type_err.empty()) {
    *err = std::move(type_err);
    if (fault_at != nullptr) *fault_at = type_fault_at;
    return false;
  }
  return true;
}

namespace {

void AppendStringAs(std::string* out, std::string_view s, bool visible) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  auto flush = [&] { out->append(s, start, i - start); };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t control = 0;
    const size_t control_len = visible ? text::ControlAt(s.substr(i), &control) : 0;
    if (control_len != 0 && control >= 0x7f) {
      flush();
      out->append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(control >> shift) & 0xF]);
      i += control_len;
      start = i;
      continue;
    }
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush();
      switch (c) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\b': out->append("\\b"); break;
        case '\f': out->append("\\f"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default:
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
          break;
      }
      start = ++i;
      continue;
    }
    const size_t len = text::Utf8SequenceLength(s.substr(i));
    if (len == 0) {
      flush();
      out->append("\\ufffd");
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in some readers of JSON text.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush();
      out->append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += len;
  }
  flush();
  out->push_back('"');
}

}  // namespace

void AppendString(std::string* out, std::string_view s) { AppendStringAs(out, s, false); }

void AppendVisibleString(std::string* out, std::string_view s) { AppendStringAs(out, s, true); }

void Writer::Append(std::string_view s) {
  if (visible_) AppendVisibleString(&out_, s);
  else AppendString(&out_, s);
}

void Writer::Newline(size_t depth) {
  if (indent_.empty()) return;
  out_.push_back('\n');
  for (size_t i = 0; i < depth; ++i) out_ += indent_;
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_members_.empty()) return;
  if (has_members_.back()) out_.push_back(',');
  has_members_.back() = true;
  Newline(has_members_.size());
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  has_members_.push_back(false);
}

void Writer::EndObject() {
  const bool any = has_members_.back();
  has_members_.pop_back();
  if (any) Newline(has_members_.size());
  out_.push_back('}');
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  has_members_.push_back(false);
}

void Writer::EndArray() {
  const bool any = has_members_.back();
  has_members_.pop_back();
  if (any) Newline(has_members_.size());
  out_.push_back(']');
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  Append(key);
  out_.push_back(':');
  if (!indent_.empty()) out_.push_back(' ');
  after_key_ = true;
}

void Writer::String(std::string_view value) {
  BeforeValue();
  Append(value);
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void Writer::Number(std::string_view literal) {
  BeforeValue();
  out_ += literal;
}

void Writer::StringList(const std::vector<std::string>& values) {
  if (values.empty()) {
    Null();
    return;
  }
  BeginArray();
  for (const std::string& v : values) String(v);
  EndArray();
}

bool Reindent(std::string_view text, const std::string& indent, std::string* out, std::string* err,
              const Syntax& syntax) {
  StringSource src(text);
  Reader r(src, syntax);
  Writer w(indent, Writer::Strings::Visible);
  std::string s;
  for (;;) {
    const Token t = r.Next();
    switch (t) {
      case Token::Error:
        *err = r.error();
        return false;
      case Token::End:
        if (!r.ExpectEnd()) {
          *err = r.error();
          return false;
        }
        *out = w.Take();
        return true;
      case Token::BeginObject: w.BeginObject(); break;
      case Token::EndObject: w.EndObject(); break;
      case Token::BeginArray: w.BeginArray(); break;
      case Token::EndArray: w.EndArray(); break;
      case Token::Key:
      case Token::String:
        s.clear();
        if (!r.TakeString(&s)) {
          *err = r.error();
          return false;
        }
        if (t == Token::Key) {
          w.Key(s);
        } else {
          w.String(s);
        }
        break;
      case Token::Number:
        s.clear();
        if (!r.TakeNumber(&s)) {
          *err = r.error();
          return false;
        }
        w.Number(s);
        break;
      case Token::True: w.Bool(true); break;
      case Token::False: w.Bool(false); break;
      case Token::Null: w.Null(); break;
    }
  }
}

namespace {

// The end of the value that starts at s[i] in compact text that Reindent
// wrote: no white space, valid syntax, and inside strings only '"' and '\\'
// need care.
size_t CompactEnd(std::string_view s, size_t i) {
  if (s[i] == '"') {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        return i + 1;
      }
    }
    return s.size();
  }
  if (s[i] == '{' || s[i] == '[') {
    size_t depth = 0;
    for (; i < s.size(); ++i) {
      if (s[i] == '"') {
        i = CompactEnd(s, i) - 1;
      } else if (s[i] == '{' || s[i] == '[') {
        ++depth;
      } else if (s[i] == '}' || s[i] == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  while (i < s.size() && s[i] != ',' && s[i] != ':' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

// The parts of a compact array or object: its elements, or its keys and
// values in turn.
template <typename Visit>
void ForEachPart(std::string_view s, Visit visit) {
  if (s.size() < 2 || s[1] == '}' || s[1] == ']') return;
  size_t i = 1;
  while (i < s.size()) {
    const size_t end = CompactEnd(s, i);
    if (!visit(s.substr(i, end - i))) return;
    if (end >= s.size() || (s[end] != ',' && s[end] != ':')) return;
    i = end + 1;
  }
}

// A compact string's text. Reindent escapes only '"', '\\', controls,
// '<', '>', '&', U+2028, U+2029 and what was not UTF-8 (as \ufffd): every
// \u escape here is one character of the Basic Multilingual Plane.
std::string CompactText(std::string_view raw) {
  std::string out;
  if (raw.size() < 2 || raw[0] != '"') return out;
  raw = raw.substr(1, raw.size() - 2);
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out.push_back(raw[i]);
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t cp = 0;
        for (size_t k = 1; k <= 4 && i + k < raw.size(); ++k) cp = cp * 16 + static_cast<uint32_t>(HexValue(raw[i + k]));
        AppendUtf8(&out, cp);
        i += 4;
        break;
      }
      default: out.push_back(e); break;  // '"', '\\', '/'
    }
  }
  return out;
}

// Whether the compact key `raw` is `key`: compared as it stands unless it
// holds an escape.
bool KeyIs(std::string_view raw, std::string_view key) {
  const std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == key;
  return CompactText(raw) == key;
}

}  // namespace

bool Document::Parse(std::string_view text, std::string* err) {
  compact_.clear();
  std::string compact;
  if (!Reindent(text, "", &compact, err)) return false;
  compact_ = std::move(compact);
  return true;
}

Value Document::root() const { return Value(compact_); }

Value::Kind Value::kind() const {
  if (raw_.empty()) return Kind::Absent;
  switch (raw_[0]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: return Kind::Number;
  }
}

Value Value::operator[](std::string_view key) const {
  Value found;
  if (kind() != Kind::Object) return found;
  bool is_key = true, matched = false;
  ForEachPart(raw_, [&](std::string_view part) {
    if (is_key) {
      matched = KeyIs(part, key);
    } else if (matched) {
      found = Value(part);
    }
    is_key = !is_key;
    return true;
  });
  return found;
}

std::vector<std::pair<std::string, Value>> Value::Members() const {
  std::vector<std::pair<std::string, Value>> out;
  ForEachMember([&out](const std::string& key, const Value& value) {
    out.emplace_back(key, value);
    return true;
  });
  return out;
}

void Value::ForEachMember(const std::function<bool(const std::string& key, const Value& value)>& each) const {
  if (kind() != Kind::Object) return;
  bool at_key = true;
  std::string key;
  ForEachPart(raw_, [&](std::string_view part) {
    const bool was_key = at_key;
    at_key = !at_key;
    if (was_key) {
      key = CompactText(part);
      return true;
    }
    return each(key, Value(part));
  });
}

std::vector<Value> Value::Elements() const {
  std::vector<Value> out;
  if (kind() != Kind::Array) return out;
  ForEachPart(raw_, [&](std::string_view part) {
    out.push_back(Value(part));
    return true;
  });
  return out;
}

std::string Value::Text() const { return kind() == Kind::String ? CompactText(raw_) : std::string(); }

std::vector<std::string> Value::Texts() const {
  std::vector<std::string> out;
  for (const Value& v : Elements()) {
    if (v.kind() == Kind::String) out.push_back(v.Text());
  }
  return out;
}

std::optional<bool> Value::Bool() const {
  if (raw_ == "true") return true;
  if (raw_ == "false") return false;
  return std::nullopt;
}

std::optional<int64_t> Value::Integer() const {
  if (kind() != Kind::Number) return std::nullopt;
  std::string_view digits = raw_;
  const bool negative = digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t n = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : digits) {
    const auto d = static_cast<uint64_t>(c - '0');
    if (n > (limit - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (negative) return n == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

}  // namespace tolvane::json
