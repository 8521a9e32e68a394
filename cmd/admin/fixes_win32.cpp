// Windows: fixes as cmd.exe commands (icacls for access), no package list
// (the installer remembers the callers install gives it), and the per-user
// registrations of every profile loaded in HKEY_USERS.
#include <windows.h>

#include <algorithm>

#include "cmd/admin/fixes.h"
#include "internal/trust/trust.h"
#include "shared/os/win32.h"

namespace tolvane::admin {
using namespace ::tolvane::browsers;
namespace {

// Well-known SIDs, so that the commands work in every language.
constexpr const char* kSystem = "*S-1-5-18";
constexpr const char* kAdministrators = "*S-1-5-32-544";
constexpr const char* kUsers = "*S-1-5-32-545";

std::string Each(const std::vector<std::string>& paths, const std::string& action) {
  std::string out;
  for (const std::string& p : paths) out += (out.empty() ? "" : " && ") + ("icacls " + ShellWord(p) + " " + action);
  return out;
}

}  // namespace

std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_of(" \t\"&|<>^()%!,;=") == std::string::npos;
  if (plain) return word;
  std::string out = "\"";
  for (char c : word) out += c == '"' ? std::string("\\\"") : std::string(1, c);
  return out + "\"";
}

std::string PackageCallerFix(const std::string&, const std::string&) { return ""; }

std::string FixClosedToOthers(const std::vector<std::string>& closed) {
  return Each(closed, "/grant " + std::string(kUsers) + ":RX");
}

std::string FixForeignOwner(const std::vector<std::string>& paths) {
  return Each(paths, "/setowner " + std::string(kAdministrators));
}

std::string FixOpenToOthers(const std::vector<std::string>& paths) {
  return Each(paths, std::string("/inheritance:r /grant:r ") + kSystem + ":F " + kAdministrators + ":F " + kUsers +
                         ":RX /remove:g *S-1-1-0 *S-1-5-11");
}

std::string FixNotExecutable(const std::string&) { return ""; }

std::string FixPolicyAllowHost(const std::string& where) {
  // A list policy is a key of values named 1, 2, ...; none is set yet.
  return "reg add " + ShellWord(where + "\\NativeMessagingAllowlist") + " /v 1 /t REG_SZ /d " + kHostName +
         " /f /reg:64";
}

std::string FixLogFile(const std::string& path) {
  const std::string me = ShellWord(trust::CurrentAccount());
  return "icacls " + ShellWord(path) + " /setowner " + me + " && icacls " + ShellWord(path) + " /grant " + me + ":F";
}

std::string FixRemoveAccountRegistration(const Account&, const Registration& r) {
  return "reg delete " + ShellWord(r.where) + " /f /reg:64";
}

std::string FixAsAccount(const Account& a, const std::string& command) {
  return "signed in as " + a.name + ": " + command;
}

}  // namespace tolvane::admin
