// Windows: fixes as cmd.exe commands (icacls for access), no package list
// (the installer remembers the callers install gives it), and the per-user
// registrations of every profile loaded in HKEY_USERS.
#include <windows.h>

#include <algorithm>
#include <string_view>

#include "internal/diagnosis/fixes.h"
#include "internal/platform/platform.h"
#include "internal/trust/trust.h"
#include "shared/os/os.h"
#include "shared/os/win32.h"

namespace tolvane::diagnosis {
using namespace ::tolvane::browsers;
namespace {

// Well-known SIDs, so that the commands work in every language.
constexpr const char* kSystem = "*S-1-5-18";
constexpr const char* kAdministrators = "*S-1-5-32-544";
constexpr const char* kUsers = "*S-1-5-32-545";

// icacls with `action` for each path; `what` in words where a path has no
// exact word.
std::string Each(const std::vector<std::string>& paths, const std::string& action, const std::string& what) {
  std::string out;
  for (const std::string& p : paths) {
    const std::optional<std::string> word = PathWord(p);
    if (!word) return InWords(what);
    out += (out.empty() ? "" : " && ") + ("icacls " + *word + " " + action);
  }
  return out;
}

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether `path` is already the form Windows makes of it: a drive's or a
// share's path, each name after the root a file's own (not "." or "..",
// not empty, not ending in a dot or a space, which Windows drops), no
// wildcard, stream or device prefix, and as GetFullPathNameW gives it.
bool FullCanonicalPath(const std::string& path) {
  const bool drive = path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && path[2] == '\\';
  const bool share = path.size() > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
  if (!drive && !share) return false;
  if (path.find_first_of("/*?") != std::string::npos || path.find(':', 2) != std::string::npos) return false;
  if (path.size() > 3 || share) {
    for (size_t at = drive ? 3 : 2;;) {
      const size_t end = std::min(path.find('\\', at), path.size());
      const std::string_view name(path.data() + at, end - at);
      if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') return false;
      if (end == path.size()) break;
      at = end + 1;
    }
  }
  const std::wstring wide = os::Widen(path);
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  const DWORD n = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return false;
  full.resize(n);
  return full == wide;
}

}  // namespace

std::optional<std::string> ShellWord(const std::string& word) {
  // Nor has a control character: the line ends at CR or LF, and where it is
  // typed a tab completes a file name.
  for (unsigned char c : word) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '%' || c == '!') return std::nullopt;
  }
  // Text that would not come back from UTF-16 as it was.
  if (os::Narrow(os::Widen(word)) != word) return std::nullopt;
  const bool plain = !word.empty() && word.find_first_of(" &|<>^(),;=") == std::string::npos;
  if (plain) return word;
  // Inside the quotes cmd.exe takes every other character as it is. The C
  // runtime that splits the program's arguments reads backslashes before
  // the closing quote as escaping it; doubled, they stand for themselves.
  const size_t kept = word.find_last_not_of('\\');
  const size_t trailing = kept == std::string::npos ? word.size() : word.size() - kept - 1;
  return "\"" + word + std::string(trailing, '\\') + "\"";
}

std::optional<std::string> PathWord(const std::string& path) {
  if (!FullCanonicalPath(path)) return std::nullopt;
  return ShellWord(path);
}

std::string InWords(const std::string& what) {
  return what +
         "; no command is printed, as it would name a path that is not its own full path or text that "
         "cmd.exe does not read back exactly";
}

std::string PackageCallerFix(const std::string&, const std::string&) { return ""; }

std::string FixClosedToOthers(const std::vector<std::string>& closed) {
  return Each(closed, "/grant " + std::string(kUsers) + ":RX",
              "let every account read it and search its folders by hand");
}

std::string PackageListLacks(const std::string&, const std::string&) { return ""; }

std::string FixNotRunnableByOthers(const std::vector<std::string>& closed) { return FixClosedToOthers(closed); }

std::string FixForeignOwner(const std::vector<std::string>& paths) {
  return Each(paths, "/setowner " + std::string(kAdministrators),
              "give it and its folders to the administrators by hand");
}

std::string FixOpenToOthers(const std::vector<std::string>& paths) {
  return Each(paths,
              std::string("/inheritance:r /grant:r ") + kSystem + ":F " + kAdministrators + ":F " + kUsers +
                  ":RX /remove:g *S-1-1-0 *S-1-5-11",
              "take the write access of other accounts from it and its folders by hand");
}

std::string FixNotExecutable(const std::string&) { return ""; }

std::string FixPolicyAllowHost(const std::string& where) {
  // A list policy is a key of values named 1, 2, ...; none is set yet.
  const std::optional<std::string> key = ShellWord(where + "\\NativeMessagingAllowlist");
  if (!key) {
    return InWords(std::string("allow ") + kHostName + " by hand in a NativeMessagingAllowlist policy beside it");
  }
  return "reg add " + *key + " /v 1 /t REG_SZ /d " + kHostName + " /f /reg:64";
}

std::string FixLogFile(const std::string& path) {
  const std::string account = trust::CurrentAccount();
  const std::optional<std::string> me = ShellWord(account), file = PathWord(path);
  if (!me || !file) return InWords("give the log file back to this account by hand");
  return "icacls " + *file + " /setowner " + *me + " && icacls " + *file + " /grant " + *me + ":F";
}

std::optional<std::string> AdminCommand() {
  std::string self, err;
  if (!os::ExecutablePath(&self, &err)) return std::nullopt;
  return PathWord(self);
}

std::string FixRemoveAccountRegistration(const Account&, const Registration& r) {
  // The key's name is the account's own text: a command only when cmd.exe
  // reads it back exactly.
  const std::optional<std::string> key = ShellWord(r.where);
  return key ? "reg delete " + *key + " /f /reg:64" : InWords("delete the registry key " + r.where + " by hand");
}

std::string FixRemoveLeftRegistration(const Account& a, const Registration& r) {
  const std::string key = FixRemoveAccountRegistration(a, r);
  if (!r.problem.empty()) return key;  // no manifest there to take
  const std::optional<std::string> file = PathWord(r.manifest);
  if (!key.starts_with("reg delete ") || !file) {
    return InWords("delete the registry key " + r.where + " and the file " + r.manifest + " by hand");
  }
  return key + " && del /f /q " + *file;
}

std::string AccountLogPlaces() {
  const platform::FileEntry log = platform::PlatformConfig().GetEntry(platform::LogFileType);
  return "%USERPROFILE%" + platform::Join({std::string(platform::PlatformUserLogPath()), log.Name}) + " (and " +
         log.Name + ".1 once rotated), or " + platform::Join({log.Path, log.Name}) +
         "\\ where the account's profile was not its own";
}

std::string FixRemoveAccountLog() {
  return InWords("signed in as the account, delete " + AccountLogPlaces());
}

std::string FixAsAccount(const Account& a, const std::string& command) {
  return "signed in as " + a.name + ": " + command;
}

bool IsCommandLine(const std::string& fix) {
  const std::string first = fix.substr(0, fix.find(' '));
  if (first == "icacls" || first == "reg") return true;
  // This program by its own full path, as AdminCommand gives it.
  const std::optional<std::string> admin = AdminCommand();
  return admin && fix.starts_with(*admin + " ");
}

std::string ScriptOf(const std::vector<ScriptEntry>& entries) {
  std::string out = "@echo off\r\n";
  for (const ScriptEntry& e : entries) {
    // A batch file expands %...% even in a comment, and stops at one it
    // cannot read: the comment's percent signs are doubled. The commands
    // hold none (ShellWord and PathWord give no word with one).
    std::string comment;
    for (char c : e.comment) comment += c == '%' ? std::string("%%") : std::string(1, c);
    out += "\r\nrem " + comment + "\r\n";
    if (!e.command.empty()) out += e.command + "\r\n";
  }
  return out;
}

}  // namespace tolvane::diagnosis
