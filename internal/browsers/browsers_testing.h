// For tests only: a directory that stands in for "/" wherever Linux's
// machine-wide places are looked up or written (empty, as it starts: "/"
// itself). Windows ignores it. Not for use while another thread uses this
// module.
//
// And the profiles that real browsers wrote (internal/browsers/testdata,
// made by tests/profiles/browser_profiles.py --write-fixtures), put in a
// home directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/browsers/places.h"
#include "shared/json/json.h"

namespace tolvane::browsers {

inline void SetRootForTesting(const std::string& root) { MachineRoot() = root; }

// Copies the fixtures' home tree `fixtures` into `home`, their @HOME@ made
// `home` (escaped as a JSON string but in profiles.ini).
inline void WriteProfileFixtures(const std::string& fixtures, const std::string& home) {
  namespace fs = std::filesystem;
  std::string quoted;
  json::AppendString(&quoted, home);
  const std::string in_json = quoted.substr(1, quoted.size() - 2);
  for (const auto& e : fs::recursive_directory_iterator(fixtures)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    const std::string& to = e.path().filename() == "profiles.ini" ? home : in_json;
    for (size_t at = text.find("@HOME@"); at != std::string::npos; at = text.find("@HOME@", at + to.size())) {
      text.replace(at, 6, to);
    }
    const fs::path out = fs::path(home) / fs::relative(e.path(), fixtures);
    fs::create_directories(out.parent_path());
    std::ofstream(out, std::ios::binary | std::ios::trunc) << text;
  }
}

}  // namespace tolvane::browsers
