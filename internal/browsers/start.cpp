#include "internal/browsers/start.h"

#include <algorithm>
#include <cctype>

#include "shared/os/os.h"

namespace tolvane::browsers {
namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The variables cmd.exe gives a value of its own when none is set.
bool CmdMakesUp(std::string_view name) {
  for (std::string_view made : {"CD", "DATE", "TIME", "RANDOM", "ERRORLEVEL", "CMDEXTVERSION", "CMDCMDLINE",
                                "HIGHESTNUMANODENUMBER", "__APPDIR__", "__CD__"}) {
    if (SameNoCase(name, made)) return true;
  }
  return false;
}

// The first %NAME% (or %NAME:...%) of `text` that cmd.exe replaces, as it
// reads a command line: from each %, the next % closes a name; one that is
// not set leaves the text as it is, and its closing % may open the next.
std::string CmdExpansion(std::string_view text, const std::function<bool(std::string_view)>& is_set) {
  size_t open = text.find('%');
  while (open != std::string_view::npos) {
    const size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    const std::string_view name = inside.substr(0, inside.find(':'));
    if (!name.empty() && (CmdMakesUp(name) || is_set(name))) return std::string(text.substr(open, close - open + 1));
    open = close;
  }
  return "";
}

// The path's length as Windows counts it, in UTF-16 code units.
size_t WideLength(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

constexpr size_t kMaxPath = 260;

}  // namespace

std::string StartText(const HostStart& start) {
  switch (start.way) {
    case os::StartWay::Plain: return "";
    case os::StartWay::ThroughCmd: return start.either ? "through cmd.exe or directly" : "through cmd.exe";
    case os::StartWay::Direct:
    case os::StartWay::Firefox: return "directly";
  }
  return "";
}

bool CannotStart(const HostStart& start, const std::string& path, Unreachable* u,
                 const std::function<bool(std::string_view)>& is_set) {
  if (start.way == os::StartWay::Plain) return false;
  const size_t length = WideLength(path);
  const bool through_cmd = start.way == os::StartWay::ThroughCmd;
  if (length >= kMaxPath) {
    *u = {"its path is " + std::to_string(length) +
              " characters long, and Windows starts no program by a path of 260 (MAX_PATH) characters or more",
          "fewer than 260 characters", false, through_cmd ? BrowserError::Exited : BrowserError::FailedToStart};
    return true;
  }
  if (!through_cmd) return false;
  const std::string expanded = CmdExpansion(
      path, is_set ? is_set : [](std::string_view name) { return !os::Getenv(std::string(name).c_str()).empty(); });
  if (!expanded.empty()) {
    const std::string name = expanded.substr(1, expanded.find_first_of(":%", 1) - 1);
    *u = {"cmd.exe replaces " + expanded + " in it with the value of " + name + ", and finds no such program",
          "no " + expanded + " in it", true, BrowserError::Exited};
    return true;
  }
  if (length >= kMaxPath - 1) {
    *u = {"its path is " + std::to_string(length) +
              " characters long, and cmd.exe finds no program by a path of 259 characters or more",
          "fewer than 259 characters", true, BrowserError::Exited};
    return true;
  }
  return false;
}

}  // namespace tolvane::browsers
