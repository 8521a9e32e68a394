// The command-line definition `app`, its parser, and RunningRootDir.
//
// One table describes every flag and positional argument; parsing, the usage
// text, the long help, the manual page and the completions are all derived
// from it. Parsing has no side effects: it returns what the caller must do.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::helper {

// Values the parse stores. Only systemCheck is ever read. The texts are
// made on first use, so that nothing of them runs before main.
std::string& Extension();
std::string& NativeManifestPath();
extern int64_t _parentWindow;
extern bool systemCheck;

struct ParsedValues {
  std::string extension;
  std::string manifest_path;
  int64_t parent_window = 0;
  bool system_check = false;
};

struct ParseOutcome {
  enum class Action {
    Run,           // values are in ParsedValues
    PrintAndExit,  // write `text` (to standard error when to_stderr), exit 0
    Reject,        // `text` is the rejection text; exit 1
  };
  Action action = Action::Run;
  std::string text;
  bool to_stderr = false;
};

// The kinds of value a flag takes.
enum class FlagKind {
  OnOff,  // never takes a value; "--no-<name>" turns it off
  Int64,  // "--name=V" or "--name V"; V a decimal number, truncated
};

// What a flag of the parser's own does when it is given.
enum class ParserAction {
  None,                  // an application flag: its value is stored
  Help,                  // usage text to standard error, once the whole line is recognised
  HelpLong,              // the rest act as soon as they are read, on standard output
  HelpMan,
  CompletionBash,
  CompletionScriptBash,
  CompletionScriptZsh,
};

struct FlagDef {
  std::string_view name;  // without dashes
  std::string_view help;
  FlagKind kind = FlagKind::OnOff;
  bool hidden = false;  // left out of the usage text (kept in the long help)
  ParserAction action = ParserAction::None;
  // Where the value goes; exactly one is set for an application flag.
  bool ParsedValues::*on_off = nullptr;
  int64_t ParsedValues::*number = nullptr;
};

struct PositionalDef {
  std::string_view name;
  std::string_view help;
  std::string ParsedValues::*text = nullptr;
};

// A command-line definition: the one table that parsing, the usage text, the
// long help, the manual page and the completions are all derived from.
// Its texts and lists are constants, so that a definition can be complete
// before the program starts: nothing of it is built at run time.
struct AppDef {
  std::string_view name;
  std::string_view help;
  std::span<const PositionalDef> positionals;  // filled in this order
  std::span<const FlagDef> flags;              // the parser's own first, then the application's
};

// The definition of this program, complete when the program is loaded.
extern const AppDef app;

// Parses the words after the program's own name against `app`.
ParseOutcome Parse(const std::vector<std::string>& args, ParsedValues* values);

// Stores parsed values into the process-wide values above.
void Store(const ParsedValues& values);

// The last element of the program path the command line begins with: the
// name rejection messages carry ("tolvane-helper.exe").
std::string DefaultName(const std::string& argv0);

// The directory of the running program file.
bool RunningRootDir(std::string* dir, std::string* err);

}  // namespace tolvane::helper
