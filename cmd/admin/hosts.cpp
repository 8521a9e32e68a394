#include "cmd/admin/hosts.h"

#include <algorithm>
#include <filesystem>

#include "shared/os/os.h"

namespace tolvane::admin {

bool ReadWholeFile(const std::string& path, std::string* bytes, bool* missing, std::string* err) {
  // Only a regular file, opened without waiting (a FIFO planted in its
  // place would hold diagnose for ever), and only so much of it.
  constexpr size_t kMaxFile = 8 << 20;
  const os::ReadResult r = os::ReadFileBounded(path, kMaxFile, bytes, err);
  *missing = r == os::ReadResult::OpenFailed && !FileExists(path);
  return r == os::ReadResult::Ok;
}

std::vector<PolicySource> ReadPolicyFiles(const std::string& dir) {
  constexpr size_t kMaxPolicyFile = 1 << 20;
  std::vector<PolicySource> sources;
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    sources.push_back({dir, {}, "cannot list the directory: " + ec.message()});
    return sources;
  }
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    PolicySource source{f, {}, ""};
    std::string text, err;
    bool missing = false;
    if (!ReadWholeFile(f, &text, &missing, &err)) source.problem = "cannot read it: " + err;
    else if (text.size() > kMaxPolicyFile) source.problem = "larger than 1 MiB";
    else if (!ParsePolicyFile(text, &source.policy, &err)) source.problem = "does not parse: " + err;
    sources.push_back(source);
  }
  return sources;
}

}  // namespace tolvane::admin
