// The other accounts of this machine and the per-user registrations their
// browsers read before the machine-wide ones, for diagnose run as root or
// elevated. What is read is another account's data: by descriptor and
// bounded, nothing followed through a link (os::ReadFileBelow), nothing in
// it trusted or started, nothing written.
//
// Nothing here waits on a home that is not there to be read: the list of
// accounts comes from the password database and the mount table, never
// from the homes; HasHome and ReadAccountManifest do read the home, and may
// wait as long as its file system does, so diagnose calls them on threads
// of their own with a limit.
//
// accounts_posix.cpp and accounts_win32.cpp each define the platform's
// part; accounts.cpp the reading of the mount table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/browsers/browser.h"
#include "internal/browsers/places.h"

namespace tolvane::browsers {

struct Account {
  std::string name;  // for people: "alice (uid 1000)"; Windows: the SID, with its profile folder when known
  std::string user;  // POSIX: the login name, which a fix runs as; Windows: the SID
  std::string home;  // POSIX: the home directory; Windows: the profile folder ("" when unknown)
  // Accounts that fail together when one does not answer. POSIX: the mount
  // its home is on; Windows: each account alone.
  std::string group;
  // Why its registrations are not read ("" when they are tried): a home on
  // an automounted file system that is not mounted (no mount is triggered),
  // one that /etc/fstab names but is not mounted, a Windows profile that is
  // not loaded.
  std::string unchecked;
};

// Every account with a home here but the current one, in the order of the
// password database. POSIX: each home once (for the first account that
// names it), none that is "/" or not absolute, each judged from
// /proc/self/mountinfo and /etc/fstab alone. Windows: the profiles loaded
// in HKEY_USERS, then those that ProfileList names and are not loaded, as
// unchecked (their registrations are in the NTUSER.DAT that loading the
// profile reads). `tool` names the program that reads them, in the words
// of Account::unchecked.
std::vector<Account> OtherAccounts(std::string_view tool = "diagnose");

// Whether `a` has its home here: POSIX, a directory is at its home;
// Windows, always (a loaded profile has its registry).
bool HasHome(const Account& a);

// The bound of a manifest read from another account.
inline constexpr size_t kAccountManifestLimit = 1 << 20;

// The per-user registration of `b` that `a`'s browser reads before the
// machine-wide one, as ReadAccountManifest found it.
struct AccountManifest {
  // Where it is and the manifest file it names (per_user set). `problem`
  // says what the browser will fail on that is no manifest's content: on
  // Windows a key that names no manifest, or one that is not there.
  Registration registration;
  // Why the manifest was not read, which leaves its verdict unknown: a link
  // on the way, a file too large, one that cannot be read.
  std::string unread;
  std::string bytes;  // the manifest as read
};
// Linux: the file in `a`'s home, below the XDG configuration directory's
// default (~/.config; another account's XDG_CONFIG_HOME is not known
// here). Windows: the first key of the browser's row (registry_keys) in the
// account's hive in HKEY_USERS, and the manifest file it names. False when
// `a` has none.
bool ReadAccountManifest(const Browser& b, const Account& a, AccountManifest* m);

// Whether `b`, finding a manifest that it cannot use for the extension that
// asks (one that does not parse, names another host or does not allow the
// caller), goes on to the next registration: Firefox on Linux and macOS
// tries each directory in turn (NativeManifests.sys.mjs, _tryPaths); on
// Windows it takes the first key it finds, and the Chromium family takes
// the first manifest it finds whatever it holds.
bool TriesNextWhenUnusable(const Browser& b);

// Why `home` cannot be read now without mounting something, from the mount
// table in the words of /proc/self/mountinfo and the file systems that
// /etc/fstab names; "" when it can be tried. *mount receives the mount
// point its home is on (or would be). The homes' paths are taken as they
// are written: one below a link is judged where the link is. `tool` names
// the program that mounts nothing.
std::string HomeNotMounted(const std::string& home, std::string_view mountinfo, std::string_view fstab,
                           std::string* mount, std::string_view tool = "diagnose");

}  // namespace tolvane::browsers
