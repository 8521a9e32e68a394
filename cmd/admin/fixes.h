// What diagnose needs from the platform beyond the browsers' places: its
// fixes in the words of this platform's shell, and the package's own list
// of callers where a package manages the registration. fixes_posix.cpp and
// fixes_win32.cpp each define them.
//
// A fix is one command line that, run as printed (after filling in a
// placeholder in angle brackets), clears the failure it follows. Nothing
// here changes anything or keeps state.
#pragma once

#include <string>
#include <vector>

#include "internal/browsers/accounts.h"
#include "internal/browsers/browser.h"
#include "internal/browsers/places.h"

namespace tolvane::admin {

// `word` as one word of this platform's shell (POSIX sh: in single quotes
// when it holds anything but letters, digits and -_./:@%+=,; Windows: in
// double quotes when it holds a space or a shell character).
std::string ShellWord(const std::string& word);

// Where a package manages the machine-wide registration of `helper` from a
// list of callers (the Linux package's allowed-origins, which its
// tolvane-register applies on every upgrade): a command that adds `caller`
// to that list and applies it, or with `caller` empty only applies the
// list. "" when no package manages this helper: a change made with
// `tolvane-admin install --system` then lasts (the Windows installer
// remembers the callers install gives it). `caller` is one word of the
// shell already (ShellWord, or a placeholder).
std::string PackageCallerFix(const std::string& helper, const std::string& caller);

// Commands that let every account read `file` and search each directory of
// `closed` (as trust::FileAccess::closed_paths lists them, the file first or not
// at all).
std::string FixClosedToOthers(const std::vector<std::string>& closed);
// Gives each path (trust::FileAccess::foreign_paths) to the administrators.
std::string FixForeignOwner(const std::vector<std::string>& paths);
// Takes the write access of other accounts from each path
// (trust::FileAccess::open_paths).
std::string FixOpenToOthers(const std::vector<std::string>& paths);
// When `program` is a file this platform cannot start because it is not
// executable, the command that makes it so; otherwise "".
std::string FixNotExecutable(const std::string& program);
// Lets the host through a NativeMessagingBlocklist read at `where` (a
// policy file, a policy key; PolicySource::where) where no
// NativeMessagingAllowlist is set: a policy of its own beside it that
// allows com.tolvane.helper.
std::string FixPolicyAllowHost(const std::string& where);
// Gives `path`, where the helper writes its log as this account, back to
// this account.
std::string FixLogFile(const std::string& path);

// Takes away `r`, a per-user registration of the other account `a`, so
// that its browser reads the machine-wide one. POSIX: the manifest file
// removed by the account itself (runuser), so that a link it put on the
// way is followed with its own rights, never root's. Windows: the key in
// HKEY_USERS deleted.
std::string FixRemoveAccountRegistration(const browsers::Account& a, const browsers::Registration& r);
// `command` (one of tolvane-admin's) as the other account `a` runs it.
// POSIX: through runuser, without this account's XDG_CONFIG_HOME and
// CHROME_CONFIG_HOME. Windows: in words, since nothing starts a program
// as another account without its password.
std::string FixAsAccount(const browsers::Account& a, const std::string& command);

}  // namespace tolvane::admin
