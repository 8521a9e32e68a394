// What diagnose needs from the platform beyond the browsers' places: its
// fixes in the words of this platform's shell, and the package's own list
// of callers where a package manages the registration. fixes_posix.cpp and
// fixes_win32.cpp each define them.
//
// A fix is one command line that, run as printed (after filling in a
// placeholder in angle brackets), clears the failure it follows. Where a
// name it would hold has no exact word in this platform's shell, there is
// no command, only words saying what to do by hand (InWords): a command that
// the shell reads as something else is worse than none. Nothing here
// changes anything or keeps state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/browsers/accounts.h"
#include "internal/browsers/browser.h"
#include "internal/browsers/places.h"

namespace tolvane::diagnosis {

// `word` as one word of this platform's shell, which the shell and the
// program it starts read back byte for byte (POSIX sh: in single quotes
// when it holds anything but letters, digits and -_./:@%+=,; Windows: in
// double quotes when it holds a space or a character cmd.exe acts on).
// nullopt where there is no such word, which sh always has. On Windows: a
// word holding `"`, `%`, `!`, a control character or what is not UTF-8.
// Inside double quotes cmd.exe has no escape for a quote and still expands
// %VAR% (and !VAR! where delayed expansion is on); `%%` is an escape only
// in a batch file, and `%^VAR%` outside quotes only where it is typed.
std::optional<std::string> ShellWord(const std::string& word);

// A file's or folder's path as ShellWord gives it, where the path is also
// its own full canonical path; nullopt otherwise (never on POSIX, where
// the kernel reads a path as given). On Windows the path must be one
// GetFullPathNameW gives back unchanged, none of whose names is "." or ".."
// or ends in a dot or a space, with no wildcard (icacls expands them), no
// stream and no device prefix: Windows makes anything else whole first,
// and it then names another file than the one the command says (a
// manifest's `C:\x" & echo & "\..\helper.exe` is C:\helper.exe to it).
// Every fix that names a path takes it from here.
std::optional<std::string> PathWord(const std::string& path);

// A fix in words where a name the command needs has no exact word: `what`
// ("give it to the administrators by hand"), and why no command is printed.
std::string InWords(const std::string& what);

// The admin tool as the first word of a fix: "tolvane-admin" on POSIX,
// where the package puts it on PATH; on Windows, where the installer does
// not, this program's own full path (PathWord), or none when that has no
// exact word.
std::optional<std::string> AdminCommand();

// Where a package manages the machine-wide registration of `helper` from a
// list of callers (the Linux package's allowed-origins, which its
// tolvane-register applies on every upgrade): a command that adds `caller`
// to that list and applies it, or with `caller` empty only applies the
// list. "" when no package manages this helper: a change made with
// `tolvane-admin install --system` then lasts (the Windows installer
// remembers the callers install gives it). `caller` is one word of the
// shell already (ShellWord, or a placeholder).
std::string PackageCallerFix(const std::string& helper, const std::string& caller);

// Where a package manages the machine-wide registration of `helper`
// (PackageCallerFix): the package's list of callers when it does not hold
// `caller` (an origin, "chrome-extension://<ID>/", or a Firefox add-on ID,
// matched as the package reads its lines), so that a caller added by hand
// is taken away again by the package's next run; "" when it holds it or no
// package manages `helper` (always on Windows).
std::string PackageListLacks(const std::string& helper, const std::string& caller);

// Where a fix registers the helper again: as diagnose found or was told.
struct FixPlace {
  bool system = false;
  std::string dir;
  std::string helper;  // "" or the one beside tolvane-admin: not named
  // Per user: the browser whose registration this is. Install registers
  // only the browsers it finds for the account unless --browser names
  // them, and the fix must reach this one whatever install finds.
  std::string browser{};
};
// The command that registers the helper for `caller` of family `f` (a
// placeholder when unknown) as `place` says, with --force when `force`,
// and for the Firefox add-on `firefox_caller` too when given. Where a
// package manages the machine-wide registration, it is the package's list,
// which its next upgrade applies again, rather than an install that the
// upgrade would undo. The one form of every such fix (fixes.cpp).
std::string InstallFix(browsers::Family f, const FixPlace& place, const std::string& caller, bool force = false,
                       const std::string& firefox_caller = "");

// Commands that let every account read `file` and search each directory of
// `closed` (as trust::FileAccess::closed_paths lists them, the file first or not
// at all). Each of these names its paths through PathWord, and where one
// has no word is InWords' words instead.
std::string FixClosedToOthers(const std::vector<std::string>& closed);
// The same for a program every account starts (trust::Use::Run): the file
// made readable and executable by every account, each directory
// searchable.
std::string FixNotRunnableByOthers(const std::vector<std::string>& closed);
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
// The same for a registration that outlived uninstall --system, without
// tolvane-admin, which may be gone with the package. POSIX: as
// FixRemoveAccountRegistration. Windows: the key deleted and the manifest
// file it names with it (where it names one that is there); in words when
// either has no exact word.
std::string FixRemoveLeftRegistration(const browsers::Account& a, const browsers::Registration& r);
// Where the helper writes its log for each account that runs it, in words
// with placeholders ("~/.local/state/... or /tmp/tolvane-helper-<uid>/"),
// and the command (a placeholder for the account) that removes one
// account's, run as that account; words on Windows.
std::string AccountLogPlaces();
std::string FixRemoveAccountLog();

// `command` (one of tolvane-admin's) as the other account `a` runs it.
// POSIX: through runuser, without this account's XDG_CONFIG_HOME and
// CHROME_CONFIG_HOME. Windows: in words, since nothing starts a program
// as another account without its password.
std::string FixAsAccount(const browsers::Account& a, const std::string& command);

// Whether `fix` is a command line of this platform's shell, as the
// functions here make them (its first word is a program they run), rather
// than words for a person.
bool IsCommandLine(const std::string& fix);

// One entry of a script of fixes: its comment (one line of visible text)
// and its command ("" when there is none to run).
struct ScriptEntry {
  std::string comment;
  std::string command;
};
// The script, in this platform's shell (POSIX: sh; Windows: a .cmd file),
// that runs each entry's command in turn under its comment, going on past
// one that fails.
std::string ScriptOf(const std::vector<ScriptEntry>& entries);

}  // namespace tolvane::diagnosis
