// Placeholder parser: accepts every word; replaced by the full parser.
#include "cmd/helper/flags.h"

#include "internal/platform/os.h"
#include "internal/platform/platform.h"

namespace tolvane::helper {

std::string _extension;
std::string _nativemanifestpath;
int64_t _parentWindow = 0;
bool systemCheck = false;

ParseOutcome Parse(const std::vector<std::string>& args, ParsedValues* values) {
  for (const std::string& a : args) {
    if (a == "--system-check") values->system_check = true;
  }
  return ParseOutcome{};
}

void Store(const ParsedValues& v) {
  _extension = v.extension;
  _nativemanifestpath = v.manifest_path;
  _parentWindow = v.parent_window;
  systemCheck = v.system_check;
}

std::string DefaultName(const std::string& argv0) {
  size_t slash = argv0.find_last_of("/\\");
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

bool RunningRootDir(std::string* dir, std::string* err) {
  std::string exe;
  if (!platform::ExecutablePath(&exe, err)) return false;
  *dir = platform::Dir(exe);
  return true;
}

}  // namespace tolvane::helper
