// Linux: the accounts of the password database, their homes judged from
// the mount table, and the per-user manifests in those homes.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "internal/browsers/accounts.h"
#include "internal/platform/platform.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"

namespace tolvane::browsers {

std::vector<Account> OtherAccounts(std::string_view tool) {
  // Both are small; a table that cannot be read leaves every home to be
  // tried, within diagnose's limit.
  std::string mountinfo, fstab, ignored;
  os::ReadFileBounded("/proc/self/mountinfo", 16 << 20, &mountinfo, &ignored);
  os::ReadFileBounded("/etc/fstab", 1 << 20, &fstab, &ignored);
  const uid_t me = ::geteuid();
  std::vector<Account> found;
  std::set<std::string> homes;
  ::setpwent();
  while (const passwd* pw = ::getpwent()) {
    const std::string home = pw->pw_dir != nullptr ? pw->pw_dir : "";
    if (!os::IsAbsolutePath(home) || home == "/" || !homes.insert(home).second || pw->pw_uid == me) continue;
    Account a{std::string(pw->pw_name) + " (uid " + std::to_string(pw->pw_uid) + ")", pw->pw_name, home, "", ""};
    a.unchecked = HomeNotMounted(home, mountinfo, fstab, &a.group, tool);
    found.push_back(std::move(a));
  }
  ::endpwent();
  return found;
}

bool HasHome(const Account& a) {
  return os::IsDirectory(a.home, true);
}

bool ReadAccountManifest(const Browser& b, const Account& a, AccountManifest* m) {
  *m = AccountManifest{};
  const std::string file = std::string(kHostName) + ".json";
  const std::string dir = platform::Join({a.home, b.user_dir});
  m->registration = Registration{dir, platform::Join({dir, file}), "", true};
  bool missing = false;
  std::string err;
  const os::ReadResult r =
      os::ReadFileBelow(a.home, std::string(b.user_dir) + "/" + file, kAccountManifestLimit, &m->bytes, &missing, &err);
  if (r == os::ReadResult::Ok) return true;
  if (missing) return false;
  m->unread = err;
  return true;
}

bool TriesNextWhenUnusable(const Browser& b) { return b.family == Family::Firefox; }

}  // namespace tolvane::browsers
