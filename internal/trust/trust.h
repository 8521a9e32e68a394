// Who may change a file, and whether this process may trust it: the one
// judgement every command makes before it reads what a browser reads or
// starts a program. trust_posix.cpp and trust_win32.cpp each define the
// platform's part; trust.cpp the rest. Nothing here keeps state.
#pragma once

#include <string>
#include <vector>

#include "shared/os/os.h"

namespace tolvane::trust {

// What diagnose needs to know about a file that a browser or the helper
// reads, and whether it may be trusted.
struct FileAccess {
  enum class State { Present, Missing, Hidden };
  State state = State::Missing;
  std::string hidden_by;  // Hidden: the directory this account cannot search
  // Present: why another account cannot read the file (Use::Run: start
  // it) or search a directory above it ("" when every account can). On
  // Windows only for Use::Run, and only the file: whether the Users group
  // may read and execute it (every account may pass through folders there).
  std::string closed_to_others;
  // Present: the file or a directory above it that belongs to neither the
  // administrators (root; SYSTEM, Administrators) nor this account, and whose.
  std::string foreign_owner;
  // Present: the file or a directory above it that an account other than
  // its owner and the administrators can change, and who.
  std::string open_to_others;
  // Every path of each kind above, the file first: what a fix must change.
  std::vector<std::string> closed_paths, foreign_paths, open_paths;
};
// What the other accounts need of a file: to read it (a configuration, a
// manifest), or to start it (a program the browsers of every account start).
enum class Use { Read, Run };
FileAccess InspectFile(const std::string& path, Use use = Use::Read);

// Whether this process runs as root, or elevated with an administrator's
// token.
bool RunningElevated();
// This account, for people: "uid 1000" or "DOMAIN\\name".
std::string CurrentAccount();

// The program file `path` opened and judged (os::OpenProgram), and the
// directories above it judged as InspectFile judges them (on Windows the
// handle answers only for the file itself): not valid, with *why, when
// anyone but the administrators and this account could change it.
os::File OpenTrustedProgram(const std::string& path, std::string* why);
// Whether OpenTrustedProgram would succeed.
bool TrustedProgram(const std::string& path, std::string* why);

}  // namespace tolvane::trust
