#include <errno.h>
#include <unistd.h>

#include <vector>

#include "internal/application/identity.h"
#include "internal/application/identity_posix.h"
#include "shared/os/os.h"

namespace tolvane::application {
namespace {

// The whole content of `path`.
bool ReadWhole(const std::string& path, std::string* content, std::string* err) {
  os::File f = os::OpenForRead(path, err);
  if (!f.valid()) return false;
  content->clear();
  char buf[256];
  for (;;) {
    size_t got = 0;
    if (!f.Read(buf, sizeof buf, &got, err)) {
      *err = "read " + path + ": " + *err;
      return false;
    }
    if (got == 0) return true;
    content->append(buf, got);
  }
}

}  // namespace

bool LookupHostname(const PosixIdentityCalls& os, std::string* name, std::string* err) {
  struct utsname u;
  if (os.uname(&u) != 0) {
    *err = "uname: " + os::ErrorText(errno);
    return false;
  }
  *name = u.nodename;
  return true;
}

bool LookupUser(const PosixIdentityCalls& os, std::string* name, std::string* err) {
  const uid_t uid = os.geteuid();
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
  struct passwd pw;
  struct passwd* found = nullptr;
  for (;;) {
    const int rc = os.getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) {
      *err = os::ErrorText(rc);
      return false;
    }
    break;
  }
  if (found == nullptr) {
    *err = "user: unknown userid " + std::to_string(uid);
    return false;
  }
  *name = found->pw_name;
  return true;
}

// systemd keeps the identifier in /etc/machine-id; older systems and some
// containers have only D-Bus's copy, or an empty /etc/machine-id that is
// filled on first boot. The first file with an identifier wins; when
// neither has one, the fallback's outcome is the answer.
bool ReadMachineID(const PosixIdentityCalls& os, std::string* id, std::string* err) {
  std::string content;
  std::string why;
  for (const std::string* path : {&os.machine_id_path, &os.fallback_machine_id_path}) {
    why.clear();
    if (!ReadWhole(*path, &content, &why)) continue;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r' || content.back() == ' ' ||
                                content.back() == '\t')) {
      content.pop_back();
    }
    if (!content.empty()) break;
  }
  if (!why.empty()) {
    *err = "machineid: " + why;
    return false;
  }
  *id = content;
  return true;
}

bool DiscoverHostname(std::string* name, std::string* err) { return LookupHostname(PosixIdentityCalls{}, name, err); }
bool CurrentUserName(std::string* name, std::string* err) { return LookupUser(PosixIdentityCalls{}, name, err); }
bool DiscoverAssetID(std::string* id, std::string* err) { return ReadMachineID(PosixIdentityCalls{}, id, err); }

}  // namespace tolvane::application
