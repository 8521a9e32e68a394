/*
 * Turns a directory's *.json files into one PolicySource each, keeping a file's read, size or
 * parse failure as text in its own entry so that the remaining files are still processed.
 */
#include "internal/browsers/policy.h"

#include <algorithm>
#include <filesystem>

#include "shared/os/paths.h"

namespace tolvane::browsers {

std::vector<PolicySource> ReadPolicyFiles(const std::string& dir) {
  constexpr size_t kMaxPolicyFile = 1 << 20;
  std::vector<PolicySource> sources;
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  // A directory that does not exist gives an empty result; another listing error gives a single
  // entry naming the directory itself.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    sources.push_back({dir, {}, "cannot list the directory: " + ec.message()});
    return sources;
  }
  // Directory iteration has no specified order. The comparison is by character, so 10.json comes
  // before 9.json.
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    PolicySource source{f, {}, ""};
    std::string text, err;
    bool missing = false;
    if (!os::ReadWholeFile(f, &text, &missing, &err)) source.problem = "cannot read it: " + err;
    else if (text.size() > kMaxPolicyFile) source.problem = "larger than 1 MiB";
    else if (!ParsePolicyFile(text, &source.policy, &err)) {
      // As the browser does: the file is passed over, the others apply.
      source.problem = "does not parse: " + err + " (the browser applies none of it)";
    }
    // Added even when problem is set, so callers must check problem before relying on policy.
    sources.push_back(source);
  }
  return sources;
}

}  // namespace tolvane::browsers
