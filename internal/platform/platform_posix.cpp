// The file table of the Linux build. The configuration lives with the
// system's other configuration; the per-user log under the XDG state
// directory; the fallback log directory in /tmp is per user and private
// (0700), so another local user can neither read it nor plant a link in it.
#include <unistd.h>

#include "internal/platform/platform.h"
#include "shared/os/no_destructor.h"

namespace tolvane::platform {

const FileDetail& PlatformConfig() {
  static const os::NoDestructor<FileDetail> linuxConfig(std::map<FileType, FileEntry>{
      {ConfigFileType, FileEntry{"tolvane-helper.conf", "/etc/tolvane/tolvane-helper", {}, nullptr, 0644}},
      {ExecutableFileType, FileEntry{"tolvane-helper", "/opt/tolvane/tolvane-helper", {}, nullptr, 0755}},
      {LogFileType, FileEntry{"tolvane-helper.log", "/tmp/tolvane-helper-" + std::to_string(::geteuid()), {},
                              nullptr, 0700}},
  });
  return *linuxConfig;
}

const char* HomeVariable() { return "HOME"; }
const char* PlatformUserLogPath() { return "/.local/state/TolvaneZuzedo"; }

std::string Join(const std::vector<std::string>& elements) { return JoinPosix(elements); }

std::string Dir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace tolvane::platform
