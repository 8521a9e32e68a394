// Our JSON codec: a streaming reader that decodes the first JSON value of a
// byte stream into a described record, and a writer for replies and files.
//
// Reading follows RFC 8259 and nothing more. Decode stops at the end of the
// first value and never asks its source for more than it needs to finish
// that value (it reads in chunks; bound the source to bound the reading).
// It does not recurse: nesting depth costs no stack, and anything nested
// more than 10000 deep is a syntax error. Memory does not grow with the
// size of members that the record ignores, nor past the limit of a text
// member that has one.
//
// Error texts: "EOF" when the stream ends before a value begins,
// "unexpected EOF" when it ends inside the value, "invalid character 'x'
// looking for beginning of value" and its siblings for syntax faults,
// "exceeded max depth" for nesting beyond 10000, "json: cannot unmarshal
// number into field \"ip\" of type string" for a value of the wrong kind,
// or the source's own read error text. In "invalid character" texts the
// byte is shown as itself when it is printable ASCII, as '\'' '"' '\\'
// and C escapes ('\n', '\t', ...) where those apply, as '\x01' for other
// ASCII and as '\u00ef' (its Latin-1 reading) from 0x80 up, so that error
// texts stay ASCII.
//
// Nothing here keeps global state; every object is for one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::json {

// Where the reader takes its bytes from.
class Source {
 public:
  virtual ~Source() = default;
  // Reads up to `n` bytes into `buf`. *got == 0 means end of stream.
  // Returns false with `err` set on a read error.
  virtual bool Read(char* buf, size_t n, size_t* got, std::string* err) = 0;
};

// A source over bytes in memory.
class StringSource final : public Source {
 public:
  explicit StringSource(std::string_view data) : data_(data) {}
  bool Read(char* buf, size_t n, size_t* got, std::string* err) override;
 private:
  std::string_view data_;
};

// One member of a described record: its JSON key and where its value goes.
struct Member;
using Record = std::span<const Member>;
struct Member {
  enum class Kind { Text, OptionalText, Record };
  std::string_view key;
  Kind kind = Kind::Text;
  std::string* text = nullptr;                  // Kind::Text
  std::optional<std::string>* optional = nullptr;  // Kind::OptionalText
  Record record{};                               // Kind::Record
  // Kind::Record: the record's name in type-error texts ("object" if empty).
  std::string_view type_name{};
  // Kind::Text: the most bytes kept of the value (0: no limit). A longer
  // value is cut at the last whole UTF-8 character within the limit, the
  // rest read and dropped, and *cut (when given) set; it is cleared when
  // the value fits.
  size_t limit = 0;
  bool* cut = nullptr;

  static Member Text(std::string_view key, std::string* target) {
    return Member{key, Kind::Text, target, nullptr, {}};
  }
  static Member Text(std::string_view key, std::string* target, size_t limit, bool* cut) {
    return Member{key, Kind::Text, target, nullptr, {}, {}, limit, cut};
  }
  static Member Optional(std::string_view key, std::optional<std::string>* target) {
    return Member{key, Kind::OptionalText, nullptr, target, {}};
  }
  static Member Nested(std::string_view key, Record members) {
    return Member{key, Kind::Record, nullptr, nullptr, members};
  }
  static Member Nested(std::string_view key, Record members, std::string_view type_name) {
    return Member{key, Kind::Record, nullptr, nullptr, members, type_name};
  }
};

// What a reader accepts beyond RFC 8259, for a file that another program
// reads with the same departures (a browser's policy files); the default
// is RFC 8259 alone.
struct Syntax {
  // "// ..." to the end of the line and "/* ... */" wherever white space
  // may stand; a "/*" without its "*/" is "unexpected EOF in comment".
  bool comments = false;
  // A comma after the last member of an object or element of an array
  // ("[1,]"; "[,]" stays a syntax fault).
  bool trailing_commas = false;
  // Raw line feeds and carriage returns inside strings (other control
  // characters stay syntax faults).
  bool newlines_in_strings = false;
  // "\xNN" in strings, for U+00NN.
  bool x_escapes = false;
  // A UTF-8 byte-order mark before the value, skipped.
  bool byte_order_mark = false;
  // Invalid UTF-8 inside a string fails ("invalid UTF-8 in string
  // literal") instead of becoming U+FFFD.
  bool strict_utf8 = false;
  // Nesting deeper than this is "exceeded max depth" (at most 10000).
  size_t max_depth = 10000;
};

// Decodes the first JSON value of `in` into the record `root`:
// - null at the top leaves the record unchanged; an object fills it; any
//   other value is a type error;
// - a member's key selects a field by exact match first, otherwise by a
//   match that ignores letter case (Unicode simple case folding); members
//   that select nothing are skipped with their values, at every level;
// - a string replaces a text (escapes decoded, surrogate pairs joined, an
//   unpaired surrogate or invalid UTF-8 byte becoming U+FFFD); null leaves
//   a text and a record unchanged and makes an optional text absent; a
//   repeated key is decoded over the earlier value (a record member by
//   member);
// - a value of the wrong kind is remembered as the first type error and
//   decoding goes on to the end of the value, so that a later syntax fault
//   or end of stream is the error reported instead.
// Returns true, or false with `err` set. `root_name` names the record in
// type-error texts. `syntax` says what it accepts beyond RFC 8259. On
// failure *fault_at, when given, is the number of bytes of the stream
// before the fault: where the syntax fault is, the end of the stream when
// it ended early, or the start of the first value of the wrong kind.
bool Decode(Source& in, Record root, std::string_view root_name, std::string* err, const Syntax& syntax = {},
            size_t* fault_at = nullptr);

// Appends `s` as a JSON string (with its quotes): '"' and '\' escaped,
// \b \f \n \r \t, other controls as \u00xx, '<' '>' '&' as \u003c \u003e
// \u0026, U+2028 and U+2029 escaped, every byte that does not start a valid
// UTF-8 sequence as \ufffd; everything else as its UTF-8 bytes.
void AppendString(std::string* out, std::string_view s);
// As AppendString, and the control characters it leaves as they are (DEL,
// U+0080..U+009F, the bidirectional controls of text::ControlAt) as \u
// escapes too: JSON text for a terminal, which a reader takes back to the
// same value.
void AppendVisibleString(std::string* out, std::string_view s);

// Builds JSON text. With an empty indent the text is compact (no white
// space at all); otherwise every member and element stands on its own line,
// indented by `indent` once per nesting level, keys followed by ": ", and an
// empty object or array written as {} or [].
class Writer {
 public:
  // Strings and keys as AppendString writes them, or as AppendVisibleString does.
  enum class Strings { Plain, Visible };
  explicit Writer(std::string indent = "", Strings strings = Strings::Plain)
      : indent_(std::move(indent)), visible_(strings == Strings::Visible) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view value);
  void Null();
  void Bool(bool value);
  // A number written exactly as given; the caller vouches for its syntax.
  void Number(std::string_view literal);
  // A list of texts; an empty list is written as null.
  void StringList(const std::vector<std::string>& values);

  const std::string& text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Newline(size_t depth);
  void Append(std::string_view s);
  std::string indent_;
  bool visible_ = false;
  std::string out_;
  // One entry per open object/array: whether it has members yet.
  std::vector<bool> has_members_;
  bool after_key_ = false;
};

// Rewrites one JSON text with the given indent (as Writer does), keeping
// every value; numbers are written as they stand, strings re-escaped as
// AppendVisibleString does. Unlike Decode it fails when anything but white space
// follows the value ("invalid character 'x' after top-level value"). Used
// by the admin tool to show replies to people. `syntax` says what it
// accepts beyond RFC 8259.
bool Reindent(std::string_view text, const std::string& indent, std::string* out, std::string* err,
              const Syntax& syntax = {});

// One JSON value read whole, for picking a few values out of a document
// that another program wrote and whose shape is not ours (a browser's
// profile files): Parse checks the text as Reindent does (nesting beyond
// 10000 is a syntax error, anything after the value is an error) and keeps
// a compact copy, whose size is that of the text without its white space,
// plus at most five bytes for each '<', '>', '&' or control character in a
// string (Reindent's escapes). Values view that copy: walking copies
// nothing but the texts asked for, and a Value lives no longer than its
// Document.
class Value;
class Document {
 public:
  bool Parse(std::string_view text, std::string* err);
  Value root() const;

 private:
  std::string compact_;
};

class Value {
 public:
  // Absent: what a missing member, an element past the end or a value
  // asked of the wrong kind gives; asking anything of it gives Absent again.
  enum class Kind { Absent, Null, Bool, Number, String, Array, Object };
  Value() = default;
  Kind kind() const;
  bool absent() const { return raw_.empty(); }
  // An object's member `key`, matched exactly; the last of repeated ones,
  // as the browsers' readers take it. Absent for anything but an object.
  Value operator[](std::string_view key) const;
  // An object's members (key, value) in their order; empty for anything
  // else.
  std::vector<std::pair<std::string, Value>> Members() const;
  // The same one member at a time, until `each` returns false: what a
  // walk over an object of any size needs, without a copy of every key.
  void ForEachMember(const std::function<bool(const std::string& key, const Value& value)>& each) const;
  // An array's elements; empty for anything else.
  std::vector<Value> Elements() const;
  // A string's text (escapes decoded); "" for anything else.
  std::string Text() const;
  // An array's strings, other elements skipped; empty for anything else.
  std::vector<std::string> Texts() const;
  // true or false; absent for anything else.
  std::optional<bool> Bool() const;
  // A number without fraction or exponent that fits; absent otherwise.
  std::optional<int64_t> Integer() const;

 private:
  friend class Document;
  explicit Value(std::string_view raw) : raw_(raw) {}
  std::string_view raw_;  // the value's compact text
};

}  // namespace tolvane::json
