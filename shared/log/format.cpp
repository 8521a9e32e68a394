#include "shared/log/format.h"

#include <charconv>

#include "shared/text/utf8.h"
#include "shared/text/visible.h"

namespace tolvane::log {

void AppendNumber(std::string* out, int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, res.ptr);
}

namespace {

void AppendHexByte(std::string* out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 0x0f]);
}

// The verb of a conversion: one byte, or a whole UTF-8 character so that a
// bad verb never splits one in the marker.
std::string_view VerbAt(std::string_view fmt, size_t i) {
  size_t n = text::Utf8SequenceLength(fmt.substr(i));
  return fmt.substr(i, n ? n : 1);
}

void AppendTyped(std::string* out, const Arg& a) {
  if (a.is_text()) {
    out->append("string=");
    out->append(a.text());
  } else {
    out->append("int=");
    AppendNumber(out, a.number());
  }
}

void AppendValue(std::string* out, const Arg& a) {
  if (a.is_text()) {
    out->append(a.text());
  } else {
    AppendNumber(out, a.number());
  }
}

}  // namespace

namespace {

// Control characters (text::ControlAt's: C0, DEL, C1, the bidirectional
// controls) and bytes that are not UTF-8 written as escapes; with
// `quoting` also the double quote and the backslash.
void AppendEscaped(std::string* out, std::string_view s, bool quoting) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out->append(quoting ? "\\\"" : "\""); break;
        case '\\': out->append(quoting ? "\\\\" : "\\"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out->append("\\x");
            AppendHexByte(out, c);
          } else {
            out->push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t n = text::Utf8SequenceLength(s.substr(i));
    char32_t code = 0;
    if (n == 0) {
      // A byte that is not part of valid UTF-8 must not reach a terminal raw.
      out->append("\\x");
      AppendHexByte(out, c);
      ++i;
    } else if (text::ControlAt(s.substr(i), &code) == n) {
      // CSI and NEL among them, and the overrides that would reorder the
      // rest of the line on a terminal.
      out->append("\\u");
      AppendHexByte(out, static_cast<unsigned char>(code >> 8));
      AppendHexByte(out, static_cast<unsigned char>(code & 0xff));
      i += n;
    } else {
      out->append(s.substr(i, n));
      i += n;
    }
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  AppendEscaped(&out, s, true);
  out.push_back('"');
  return out;
}

std::string Format(std::string_view fmt, std::initializer_list<Arg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  const Arg* next = args.begin();
  for (size_t i = 0; i < fmt.size();) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    if (pct + 1 == fmt.size()) {
      out.append("%!(NOVERB)");
      break;
    }
    std::string_view verb = VerbAt(fmt, pct + 1);
    i = pct + 1 + verb.size();
    if (verb == "%") {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) {
      out.append("%!").append(verb).append("(MISSING)");
      continue;
    }
    const Arg& a = *next++;
    char v = verb.size() == 1 ? verb[0] : 0;
    if (v == 'v' || v == 's' || (v == 'd' && !a.is_text())) {
      AppendValue(&out, a);
    } else if (v == 'q' && a.is_text()) {
      out.append(Quote(a.text()));
    } else {
      out.append("%!").append(verb).push_back('(');
      AppendTyped(&out, a);
      out.push_back(')');
    }
  }
  if (next != args.end()) {
    out.append("%!(EXTRA ");
    for (const Arg* a = next; a != args.end(); ++a) {
      if (a != next) out.append(", ");
      AppendValue(&out, *a);
    }
    out.push_back(')');
  }
  return out;
}

std::string Excerpt(std::string_view s, size_t limit) {
  std::string out;
  if (s.size() <= limit) {
    AppendEscaped(&out, s, false);
    return out;
  }
  AppendEscaped(&out, s.substr(0, text::Utf8CutPoint(s, limit)), false);
  out.append("... (").append(std::to_string(s.size())).append(" bytes)");
  return out;
}

}  // namespace tolvane::log
