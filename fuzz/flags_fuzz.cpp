// Feeds arbitrary bytes to the command-line parser, two ways:
// - as an argument file ("@file"), which must parse the same when its line
//   breaks are CRLF instead of LF (given no carriage return of its own) and
//   when comment and blank lines surround it;
// - as words split at NUL bytes, any word naming an argument file pointed
//   at the fuzz file itself, which must parse the same twice.
// Parsing touches nothing but the files it is given, so it runs in-process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/helper/flags.h"
#include "fuzz/memfile.h"

using tolvane::fuzzing::Check;
using tolvane::helper::ParseOutcome;
using tolvane::helper::ParsedValues;

namespace {

struct Result {
  ParseOutcome outcome;
  ParsedValues values;
  bool operator==(const Result& o) const {
    return outcome.action == o.outcome.action && outcome.text == o.outcome.text &&
           outcome.to_stderr == o.outcome.to_stderr && values.extension == o.values.extension &&
           values.manifest_path == o.values.manifest_path && values.parent_window == o.values.parent_window &&
           values.system_check == o.values.system_check;
  }
};

Result ParseWords(const std::vector<std::string>& words) {
  Result r;
  r.outcome = tolvane::helper::Parse(words, &r.values);
  Check(r.outcome.action != ParseOutcome::Action::Reject || !r.outcome.text.empty());
  return r;
}

// One scratch file per process, rewritten for every input. It is unlinked
// at once and named through /proc, so that no run leaves it behind.
int ScratchFd() {
  static const int fd = [] {
    char tmpl[] = "/tmp/flags_fuzz-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) std::abort();
    ::unlink(tmpl);
    return fd;
  }();
  return fd;
}

std::string ScratchPath() { return "/proc/self/fd/" + std::to_string(ScratchFd()); }

void WriteScratch(std::string_view content) {
  if (::ftruncate(ScratchFd(), 0) != 0) std::abort();
  if (::pwrite(ScratchFd(), content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) std::abort();
}

Result ParseFile(std::string_view content) {
  WriteScratch(content);
  return ParseWords({"@" + ScratchPath()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const Result plain = ParseFile(input);
  if (input.find('\r') == std::string::npos) {
    std::string crlf;
    for (char c : input) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    Check(ParseFile(crlf) == plain);
  }
  std::string framed = "# a comment\n\n   \t\n" + input;
  if (!input.empty() && input.back() != '\n') framed += '\n';
  framed += "#\n\n";
  Check(ParseFile(framed) == plain);

  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    const size_t nul = input.find('\0', start);
    std::string word = input.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
    // Only the scratch file may be read, never whatever a word names.
    if (word.size() > 1 && word[0] == '@') word = "@" + ScratchPath();
    words.push_back(std::move(word));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  WriteScratch(input);
  const Result once = ParseWords(words);
  Check(ParseWords(words) == once);
  return 0;
}
