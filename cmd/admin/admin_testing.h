// What the admin tool's unit tests share: a private directory per test and
// reports turned into text, so that a failing expectation shows the lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/admin/output.h"
#include "internal/platform/platform.h"

namespace tolvane::admin::testutil {

class TempDir {
 public:
  TempDir() {
    dir_ = std::filesystem::temp_directory_path() / ("admin_test_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path() const { return dir_.string(); }
  std::string PathOf(const std::string& name) const { return platform::Join({path(), name}); }
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string p = PathOf(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::filesystem::path dir_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> Texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(FormatLine(l));
  return out;
}

}  // namespace tolvane::admin::testutil
