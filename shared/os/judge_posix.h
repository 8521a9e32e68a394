// Who other than root and the current user could change a file or a
// directory, judged from its status: the one rule of the descriptor walks
// here (OpenProgram, MakeDirs) and of internal/trust's account of a file.
// Only POSIX sources include this header.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace tolvane::os {

// Whether `uid` is root's or the current (effective) user's.
bool OursOrRoot(uid_t uid);
// Whether an account other than the owner can write it: every account, or
// a group other than root's.
bool WritableByOthers(const struct stat& st);
// Whether an entry owned by `entry_uid` in the directory `dir` can be
// replaced, renamed or made by nobody but root and us: the directory is
// root's or ours and nobody else can write it, or it is sticky (as /tmp
// is) and the entry itself is root's or ours.
bool EntryFixed(const struct stat& dir, uid_t entry_uid);
// The mode's permission bits as four octal digits ("0755").
std::string Octal(mode_t mode);
// "<path> belongs to uid N" when neither root nor we own it, else "".
std::string ForeignOwner(const std::string& path, const struct stat& st);
// "<path> (mode 0777) can be changed by every account" (or "by group N")
// when another account can write it and `sticky_ok` does not excuse that,
// else "".
std::string OpenToOthers(const std::string& path, const struct stat& st, bool sticky_ok);
// ForeignOwner, else OpenToOthers.
std::string WhoCanChange(const std::string& path, const struct stat& st, bool sticky_ok);

}  // namespace tolvane::os
