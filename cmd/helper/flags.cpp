// The command-line definition `app` and its parser.
//
// Parsing runs in two passes. The first reads the words left to right and
// only recognises them (expanding argument files on the way); the first word
// it cannot recognise decides the rejection. Only when every word was
// recognised does the second pass store the values, in word order, so that a
// repeated flag or a bad number is reported after any unrecognisable word,
// wherever the two stand. "--help" is decided between the passes; the hidden
// flags act while the first pass reads them.
//
// Argument files: "@name" before any "--" is replaced by the file's lines.
// A line is one word exactly as written (only its line break, LF or CRLF, is
// removed); lines beginning with "#" and lines that are blank are skipped.
// Words read from a file are parsed like command-line words ("--" in a file
// ends flag recognition for everything after it) with one exception: a file
// word beginning with "@" is taken literally, never expanded again, so a
// file cannot name itself into an endless expansion.
#include "cmd/helper/flags.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string_view>
#include <utility>

#include "shared/os/no_destructor.h"
#include "shared/os/os.h"
#include "internal/platform/platform.h"
#include "shared/log/format.h"

namespace tolvane::helper {

std::string& Extension() {
  static os::NoDestructor<std::string> extension;
  return *extension;
}

std::string& NativeManifestPath() {
  static os::NoDestructor<std::string> path;
  return *path;
}

int64_t _parentWindow = 0;
bool systemCheck = false;

namespace {

// The parser's own flags, which every definition begins with, in the order
// the long help lists them, then this program's.
constexpr FlagDef ParserFlag(std::string_view name, std::string_view help, bool hidden, ParserAction action) {
  FlagDef f;
  f.name = name;
  f.help = help;
  f.kind = FlagKind::OnOff;
  f.hidden = hidden;
  f.action = action;
  return f;
}

constexpr FlagDef AppFlag(std::string_view name, std::string_view help, bool ParsedValues::*on_off,
                          int64_t ParsedValues::*number) {
  FlagDef f;
  f.name = name;
  f.help = help;
  f.kind = number != nullptr ? FlagKind::Int64 : FlagKind::OnOff;
  f.on_off = on_off;
  f.number = number;
  return f;
}

constexpr FlagDef kFlags[] = {
    ParserFlag("help", "Show context-sensitive help (also try --help-long and --help-man).", false,
               ParserAction::Help),
    ParserFlag("help-long", "Generate long help.", true, ParserAction::HelpLong),
    ParserFlag("help-man", "Generate a man page.", true, ParserAction::HelpMan),
    ParserFlag("completion-bash", "Output possible completions for the given args.", true,
               ParserAction::CompletionBash),
    ParserFlag("completion-script-bash", "Generate completion script for bash.", true,
               ParserAction::CompletionScriptBash),
    ParserFlag("completion-script-zsh", "Generate completion script for ZSH.", true,
               ParserAction::CompletionScriptZsh),
    AppFlag("parent-window", "parent window handle", nullptr, &ParsedValues::parent_window),
    AppFlag("system-check", "Check config and permissions", &ParsedValues::system_check, nullptr),
};

constexpr PositionalDef kPositionals[] = {
    {"extension", "Extension that is calling", &ParsedValues::extension},
    {"manifest_path", "Native messaging manifest path from which the extension is calling.",
     &ParsedValues::manifest_path},
};

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The name in a word beginning "--": up to any "=".
std::string_view LongName(std::string_view word) { return word.substr(2, word.find('=', 2) - 2); }

const FlagDef* FindFlag(const AppDef& def, std::string_view name) {
  for (const FlagDef& f : def.flags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Resolves the name of a long flag (the word without its dashes and "=V"):
// the flag itself, or "no-" before an on/off flag. Null when it is neither.
const FlagDef* ResolveLong(const AppDef& def, std::string_view name, bool* negated) {
  *negated = false;
  if (const FlagDef* f = FindFlag(def, name)) return f;
  if (StartsWith(name, "no-")) {
    const FlagDef* f = FindFlag(def, name.substr(3));
    if (f != nullptr && f->kind == FlagKind::OnOff) {
      *negated = true;
      return f;
    }
  }
  return nullptr;
}

// ---- texts derived from the definition ----

std::string FlagForm(const FlagDef& f) {
  if (f.kind == FlagKind::Int64) {
    std::string upper = std::string(f.name);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return "--" + std::string(f.name) + "=" + upper;
  }
  // The parser's own flags can be negated too, but saying so would only
  // clutter their rows.
  return f.action == ParserAction::None ? "--[no-]" + std::string(f.name) : "--" + std::string(f.name);
}

std::string PositionalForm(const PositionalDef& p) { return "[<" + std::string(p.name) + ">]"; }

std::string UsageLine(const AppDef& def) {
  std::string line = std::string(def.name) + " [<flags>]";
  for (const PositionalDef& p : def.positionals) line += ' ' + PositionalForm(p);
  return line;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

void AppendColumns(std::string* out, const Rows& rows) {
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& row : rows) {
    *out += "  " + row.first + std::string(width - row.first.size() + 2, ' ') + row.second + "\n";
  }
}

std::string Usage(const AppDef& def, bool with_hidden) {
  std::string out = "usage: " + UsageLine(def) + "\n\n" + std::string(def.help) + "\n\nFlags:\n";
  Rows flags;
  for (const FlagDef& f : def.flags) {
    if (!f.hidden || with_hidden) flags.emplace_back(FlagForm(f), f.help);
  }
  AppendColumns(&out, flags);
  if (!def.positionals.empty()) {
    out += "\nArgs:\n";
    Rows args;
    for (const PositionalDef& p : def.positionals) args.emplace_back(PositionalForm(p), p.help);
    AppendColumns(&out, args);
  }
  return out;
}

// Text for a troff page: backslashes and dashes escaped, and a leading
// control character defused.
std::string Troff(std::string_view s) {
  std::string out;
  if (!s.empty() && (s[0] == '.' || s[0] == '\'')) out = "\\&";
  for (char c : s) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ManPage(const AppDef& def) {
  std::string upper = std::string(def.name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string out = ".TH " + Troff(upper) + " 1\n";
  out += ".SH NAME\n" + Troff(def.name) + " \\- " + Troff(def.help) + "\n";
  out += ".SH SYNOPSIS\n\\fB" + Troff(def.name) + "\\fR";
  out += " [<flags>]";
  for (const PositionalDef& p : def.positionals) out += ' ' + Troff(PositionalForm(p));
  out += "\n.SH DESCRIPTION\n" + Troff(def.help) + "\n.SH OPTIONS\n";
  for (const FlagDef& f : def.flags) {
    if (f.hidden) continue;
    out += ".TP\n\\fB" + Troff(FlagForm(f)) + "\\fR\n" + Troff(f.help) + "\n";
  }
  if (!def.positionals.empty()) {
    out += ".SH ARGUMENTS\n";
    for (const PositionalDef& p : def.positionals) {
      out += ".TP\n\\fB" + Troff(PositionalForm(p)) + "\\fR\n" + Troff(p.help) + "\n";
    }
  }
  return out;
}

// The shell function names cannot hold "-".
std::string ShellIdentifier(const std::string& name) {
  std::string id = name;
  for (char& c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  }
  return id;
}

std::string BashScript(const AppDef& def) {
  // Appended rather than "_" + ...: GCC 12 at -O3 warns (-Wrestrict) on a literal plus a temporary.
  std::string fn = "_";
  fn += ShellIdentifier(std::string(def.name));
  fn += "_bash_autocomplete";
  return fn + "() {\n"
         "    local cur opts\n"
         "    COMPREPLY=()\n"
         "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
         "    opts=$(" + std::string(def.name) + " --completion-bash \"${COMP_WORDS[@]:1:$COMP_CWORD}\")\n"
         "    COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n"
         "    return 0\n"
         "}\n"
         "complete -F " + fn + " -o default " + std::string(def.name) + "\n";
}

std::string ZshScript(const AppDef& def) {
  const std::string fn = "_" + ShellIdentifier(std::string(def.name));
  return "#compdef " + std::string(def.name) + "\n"
         "\n" +
         fn + "() {\n"
         "  local out\n"
         "  out=$(" + std::string(def.name) + " --completion-bash \"${(@)words[2,$CURRENT]}\")\n"
         "  [[ -n \"$out\" ]] && compadd -- \"${(@f)out}\"\n"
         "}\n"
         "\n"
         "compdef " + fn + " " + std::string(def.name) + "\n";
}

// Candidates for the last of `words`, the word being completed: the long
// flags not given yet, when it begins with "-" and still stands where a flag
// may. Positional values are free text, so they get none (the shell falls
// back to file names).
std::string Completions(const AppDef& def, const std::vector<std::string>& words) {
  const std::string last = words.empty() ? std::string() : words.back();
  std::set<const FlagDef*> given;
  bool ended = false;
  bool value_next = false;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    if (value_next) {
      value_next = false;
      continue;
    }
    if (ended || !StartsWith(w, "--")) continue;
    if (w == "--") {
      ended = true;
      continue;
    }
    bool negated = false;
    const FlagDef* f = ResolveLong(def, LongName(w), &negated);
    if (f == nullptr) continue;
    given.insert(f);
    value_next = f->kind == FlagKind::Int64 && w.find('=') == std::string::npos;
  }
  if (ended || value_next || !StartsWith(last, "-")) return "";
  std::string out;
  auto offer = [&](const std::string& form) {
    if (StartsWith(form, last)) out += form + "\n";
  };
  for (const FlagDef& f : def.flags) {
    if (f.hidden || given.count(&f) != 0) continue;
    offer("--" + std::string(f.name));
    if (f.kind == FlagKind::OnOff && f.action == ParserAction::None) offer("--no-" + std::string(f.name));
  }
  return out;
}

// ---- argument files ----

// Decodes one UTF-8 character at s[*i]; a byte that starts no valid
// sequence counts as a character of its own.
uint32_t NextChar(std::string_view s, size_t* i) {
  const unsigned char c = static_cast<unsigned char>(s[*i]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len <= 1 || *i + len > s.size()) {
    ++*i;
    return len == 1 ? c : 0xFFFD;
  }
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[*i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  *i += len;
  return cp;
}

bool IsWhiteSpace(uint32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsBlank(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    if (!IsWhiteSpace(NextChar(line, &i))) return false;
  }
  return true;
}

// The open error without the "open <path>: " the platform puts before the
// system's text; the message around it names the file already.
std::string SystemText(const std::string& err, const std::string& path) {
  const std::string prefix = "open " + path + ": ";
  return StartsWith(err, prefix) ? err.substr(prefix.size()) : err;
}

bool ReadArgumentsFile(const std::string& name, std::vector<std::string>* words, std::string* err) {
  // Far more words than any command line takes.
  constexpr size_t kMaxFile = 16 << 20;
  std::string content;
  std::string read_err;
  switch (os::ReadFileBounded(name, kMaxFile, &content, &read_err)) {
    case os::ReadResult::Ok:
      break;
    case os::ReadResult::OpenFailed:
      *err = log::Sprintf("failed to open arguments file %q: %s", name, SystemText(read_err, name));
      return false;
    case os::ReadResult::ReadFailed:
    case os::ReadResult::TooLarge:
      *err = log::Sprintf("failed to read arguments from %q: %s", name, read_err);
      return false;
  }
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!StartsWith(line, "#") && !IsBlank(line)) words->emplace_back(line);
    start = end + 1;
  }
  return true;
}

// ---- the number reader ----

enum class NumberResult { Ok, Invalid, OutOfRange };

// A decimal number with an optional sign, fraction and exponent, cut to its
// integer part (toward zero). Worked out on the digits, not through a
// double, so every int64 is exact. No hexadecimal, no "inf" or "nan", no
// white space.
NumberResult ReadNumber(std::string_view s, int64_t* out) {
  auto digit = [&s](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string digits;
  for (; digit(i); ++i) digits += s[i];
  int64_t point = static_cast<int64_t>(digits.size());
  if (i < s.size() && s[i] == '.') {
    for (++i; digit(i); ++i) digits += s[i];
  }
  if (digits.empty()) return NumberResult::Invalid;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    if (!digit(i)) return NumberResult::Invalid;
    // Beyond 10^12 only the sign matters: no input has that many digits.
    for (; digit(i); ++i) {
      if (exponent < 1000000000000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (i != s.size()) return NumberResult::Invalid;

  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    *out = 0;
    return NumberResult::Ok;
  }
  digits.erase(0, first);
  point -= static_cast<int64_t>(first);
  const int64_t integer_digits = point + exponent;
  if (integer_digits <= 0) {
    *out = 0;
    return NumberResult::Ok;
  }
  if (integer_digits > 19) return NumberResult::OutOfRange;  // the first digit is not 0
  uint64_t v = 0;  // 19 digits always fit
  for (int64_t k = 0; k < integer_digits; ++k) {
    v = v * 10 + (static_cast<size_t>(k) < digits.size() ? static_cast<uint64_t>(digits[k] - '0') : 0);
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (v > limit) return NumberResult::OutOfRange;
  *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return NumberResult::Ok;
}

// ---- the word stream ----

struct Word {
  std::string text;
  bool from_file = false;   // never expanded as an argument file again
  bool positional = false;  // the "=V" left over by an on/off flag
};

class Words {
 public:
  explicit Words(const std::vector<std::string>& args) {
    for (const std::string& a : args) pending_.push_back(Word{a});
  }

  // The next word, argument files expanded. False at the end (err empty) or
  // when a file cannot be expanded (err set).
  bool Next(Word* word, std::string* err) {
    while (!pending_.empty()) {
      Word w = std::move(pending_.front());
      pending_.pop_front();
      if (flags_ended || w.from_file || w.positional || !StartsWith(w.text, "@")) {
        *word = std::move(w);
        return true;
      }
      if (w.text.size() == 1) {
        *err = "expected @ file to expand arguments from";
        return false;
      }
      std::vector<std::string> lines;
      if (!ReadArgumentsFile(w.text.substr(1), &lines, err)) return false;
      for (auto it = lines.rbegin(); it != lines.rend(); ++it) pending_.push_front(Word{*it, true});
    }
    return false;
  }

  void PushFront(Word w) { pending_.push_front(std::move(w)); }

  // The words not read yet, as they stand.
  std::vector<std::string> Rest() const {
    std::vector<std::string> rest;
    for (const Word& w : pending_) rest.push_back(w.text);
    return rest;
  }

  bool flags_ended = false;

 private:
  std::deque<Word> pending_;
};

// One recognised word (or flag with its value).
struct Element {
  const FlagDef* flag = nullptr;              // null for a positional word
  const PositionalDef* positional = nullptr;  // null for a flag
  bool on = true;                             // an on/off flag's state
  std::string value;                          // a value flag's or positional's text
};

ParseOutcome Reject(std::string text) { return ParseOutcome{ParseOutcome::Action::Reject, std::move(text), false}; }

ParseOutcome Print(std::string text, bool to_stderr) {
  return ParseOutcome{ParseOutcome::Action::PrintAndExit, std::move(text), to_stderr};
}

// What a hidden flag writes, given every other word of the command line.
std::string HiddenFlagText(const AppDef& def, ParserAction action, const std::vector<std::string>& others) {
  switch (action) {
    case ParserAction::HelpLong:
      return Usage(def, true);
    case ParserAction::HelpMan:
      return ManPage(def);
    case ParserAction::CompletionBash:
      return Completions(def, others);
    case ParserAction::CompletionScriptBash:
      return BashScript(def);
    case ParserAction::CompletionScriptZsh:
      return ZshScript(def);
    case ParserAction::None:
    case ParserAction::Help:
      break;
  }
  return "";
}

ParseOutcome ParseAgainst(const AppDef& def, const std::vector<std::string>& args, ParsedValues* values) {
  Words words(args);
  std::vector<Element> elements;
  std::vector<std::string> seen;  // words read so far, for the completions
  size_t positionals = 0;
  bool help = false;

  Word w;
  std::string err;
  while (words.Next(&w, &err)) {
    const std::string& text = w.text;
    const bool flag_word = !words.flags_ended && !w.positional;
    if (flag_word && text == "--") {
      words.flags_ended = true;
      seen.push_back(text);
      continue;
    }
    if (flag_word && StartsWith(text, "--")) {
      const size_t eq = text.find('=');
      const std::string_view name = LongName(text);
      bool negated = false;
      const FlagDef* f = ResolveLong(def, name, &negated);
      if (f == nullptr) return Reject("unknown long flag '--" + std::string(name) + "'");
      Element e;
      e.flag = f;
      if (f->kind == FlagKind::OnOff) {
        e.on = !negated;
        // An on/off flag takes no value: what follows "=" is the next
        // positional word.
        if (eq != std::string::npos) words.PushFront(Word{text.substr(eq + 1), false, true});
        if (f->action == ParserAction::Help && e.on) help = true;
        if (f->action != ParserAction::None && f->action != ParserAction::Help && e.on) {
          std::vector<std::string> others = seen;
          for (std::string& r : words.Rest()) others.push_back(std::move(r));
          return Print(HiddenFlagText(def, f->action, others), false);
        }
        seen.push_back(text);
      } else if (eq != std::string::npos) {
        e.value = text.substr(eq + 1);
        seen.push_back(text);
      } else {
        seen.push_back(text);
        Word v;
        if (!words.Next(&v, &err)) {
          if (!err.empty()) return Reject(err);
          return Reject("expected argument for flag '" + text + "'");
        }
        if (StartsWith(v.text, "-")) return Reject("expected argument for flag '" + text + "'");
        e.value = v.text;
        seen.push_back(v.text);
      }
      elements.push_back(std::move(e));
      continue;
    }
    if (flag_word && text.size() > 1 && text[0] == '-') {
      size_t end = 1;
      NextChar(text, &end);
      return Reject("unknown short flag '-" + text.substr(1, end - 1) + "'");
    }
    if (positionals == def.positionals.size()) return Reject("unexpected " + text);
    Element e;
    e.positional = &def.positionals[positionals++];
    e.value = text;
    elements.push_back(std::move(e));
    seen.push_back(text);
  }
  if (!err.empty()) return Reject(err);

  ParsedValues parsed;
  std::string store_err;
  std::set<const FlagDef*> given;
  for (const Element& e : elements) {
    if (e.positional != nullptr) {
      parsed.*(e.positional->text) = e.value;
      continue;
    }
    const FlagDef& f = *e.flag;
    if (!given.insert(&f).second) {
      store_err = "flag '" + std::string(f.name) + "' cannot be repeated";
      break;
    }
    if (f.on_off != nullptr) parsed.*(f.on_off) = e.on;
    if (f.number != nullptr) {
      int64_t n = 0;
      const NumberResult r = ReadNumber(e.value, &n);
      if (r != NumberResult::Ok) {
        store_err = std::string(f.name) + (r == NumberResult::Invalid ? ": invalid number " : ": number out of range ") +
                    log::Quote(e.value);
        break;
      }
      parsed.*(f.number) = n;
    }
  }
  if (help) return Print(Usage(def, false), true);
  if (!store_err.empty()) return Reject(store_err);
  *values = parsed;
  return ParseOutcome{};
}

}  // namespace

constinit const AppDef app{"tolvane-helper", "TOLVANE-HELPER", kPositionals, kFlags};

ParseOutcome Parse(const std::vector<std::string>& args, ParsedValues* values) {
  return ParseAgainst(app, args, values);
}

void Store(const ParsedValues& v) {
  Extension() = v.extension;
  NativeManifestPath() = v.manifest_path;
  _parentWindow = v.parent_window;
  systemCheck = v.system_check;
}

std::string DefaultName(const std::string& argv0) {
  size_t slash = argv0.find_last_of("/\\");
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

bool RunningRootDir(std::string* dir, std::string* err) { return os::RunningProgramDir(dir, err); }

}  // namespace tolvane::helper
