// The POSIX identity lookups with the system calls and files they use
// passed in, so that tests can make each one fail. Only POSIX sources
// include this header.
#pragma once

#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

namespace tolvane::application {

// Asks tolvane-helper-fetch, beside the running program, for the name of
// `uid` through the system's name service switch (LDAP, SSSD,
// systemd-homed, ...). Returns true with `name` empty when no source knows it.
bool AskNameService(uid_t uid, std::string* name, std::string* err);

// The name of `uid` in the passwd-format `content` ("name:x:uid:..."), or
// empty.
std::string FindInPasswd(const std::string& content, uid_t uid);

struct PosixIdentityCalls {
  int (*uname)(struct utsname*) = ::uname;
  uid_t (*geteuid)() = ::geteuid;
  // The account database the helper reads itself. A static program cannot
  // load the name service switch's modules, so a uid the file does not know
  // is asked of the companion program (AskNameService).
  std::string passwd_path = "/etc/passwd";
  bool (*ask_name_service)(uid_t uid, std::string* name, std::string* err) = AskNameService;
  // The machine identifier, and where to look when that file has none.
  std::string machine_id_path = "/etc/machine-id";
  std::string fallback_machine_id_path = "/var/lib/dbus/machine-id";
};

bool LookupHostname(const PosixIdentityCalls& os, std::string* name, std::string* err);
bool LookupUser(const PosixIdentityCalls& os, std::string* name, std::string* err);
bool ReadMachineID(const PosixIdentityCalls& os, std::string* id, std::string* err);

}  // namespace tolvane::application
