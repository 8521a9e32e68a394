#include "internal/platform/platform.h"

namespace tolvane::platform {

const FileDetail& PlatformConfig() { return WindowsConfig(); }
const char* HomeVariable() { return "USERPROFILE"; }
const char* PlatformUserLogPath() { return UserLogPath; }

std::string Join(const std::vector<std::string>& elements) { return JoinWindows(elements); }

std::string Dir(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

}  // namespace tolvane::platform
