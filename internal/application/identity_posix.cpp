#include <errno.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "internal/application/identity.h"
#include "internal/application/identity_posix.h"
#include "shared/os/companion.h"
#include "shared/os/os.h"

namespace tolvane::application {
namespace {

// The whole content of `path`: the account list or a machine identifier,
// far below the bound even on a machine with many local accounts.
bool ReadWhole(const std::string& path, std::string* content, std::string* err) {
  constexpr size_t kMaxFile = 64 << 20;
  switch (os::ReadFileBounded(path, kMaxFile, content, err)) {
    case os::ReadResult::Ok:
      return true;
    case os::ReadResult::OpenFailed:
      return false;
    case os::ReadResult::ReadFailed:
    case os::ReadResult::TooLarge:
      break;
  }
  *err = "read " + path + ": " + *err;
  return false;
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

std::string FindInPasswd(const std::string& content, uid_t uid) {
  const std::string wanted = std::to_string(uid);
  size_t at = 0;
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + at, end - at);
    at = end + 1;
    // name:password:uid:...; "+" and "-" lines belong to the compat module.
    const size_t first = line.find(':');
    if (first == 0 || first == std::string_view::npos || line[0] == '+' || line[0] == '-') continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const size_t third = line.find(':', second + 1);
    if (third == std::string_view::npos) continue;
    if (line.substr(second + 1, third - second - 1) == wanted) return std::string(line.substr(0, first));
  }
  return "";
}

bool AskNameService(uid_t uid, std::string* name, std::string* err) {
  std::string program, out;
  if (!os::BesideExecutable("tolvane-helper-fetch", &program, err) ||
      !os::RunCompanion(program, {"user", std::to_string(uid)}, 4096, 10000, &out, err)) {
    return false;
  }
  if (out == "unknown\n") {
    name->clear();
    return true;
  }
  if (out.starts_with("ok\n") && out.size() > 3 && out.find('\n', 3) == std::string::npos) {
    *name = out.substr(3);
    return true;
  }
  *err = out.starts_with("error\n") ? out.substr(6) : "tolvane-helper-fetch: answer not understood";
  return false;
}

bool LookupUser(const PosixIdentityCalls& os, std::string* name, std::string* err) {
  const uid_t uid = os.geteuid();
  std::string content, why;
  std::string found;
  if (ReadWhole(os.passwd_path, &content, &why)) found = FindInPasswd(content, uid);
  if (found.empty() && !os.ask_name_service(uid, &found, err)) return false;
  if (found.empty()) {
    *err = "user: unknown userid " + std::to_string(uid);
    return false;
  }
  *name = found;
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
