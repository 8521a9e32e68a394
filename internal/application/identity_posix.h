// The POSIX identity lookups with the system calls and files they use
// passed in, so that tests can make each one fail. Only POSIX sources
// include this header.
#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

namespace tolvane::application {

struct PosixIdentityCalls {
  int (*uname)(struct utsname*) = ::uname;
  uid_t (*geteuid)() = ::geteuid;
  int (*getpwuid_r)(uid_t, struct passwd*, char*, size_t, struct passwd**) = ::getpwuid_r;
  // The machine identifier, and where to look when that file has none.
  std::string machine_id_path = "/etc/machine-id";
  std::string fallback_machine_id_path = "/var/lib/dbus/machine-id";
};

bool LookupHostname(const PosixIdentityCalls& os, std::string* name, std::string* err);
bool LookupUser(const PosixIdentityCalls& os, std::string* name, std::string* err);
bool ReadMachineID(const PosixIdentityCalls& os, std::string* id, std::string* err);

}  // namespace tolvane::application
