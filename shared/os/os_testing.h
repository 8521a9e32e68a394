// What unit tests of every module share: a private directory per test.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace tolvane::testutil {

class TempDir {
 public:
  TempDir() {
    dir_ = std::filesystem::temp_directory_path() / ("admin_test_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  ~TempDir() {
    // A destructor that throws ends the program, so a failed removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A copy would delete the directory while the original still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path() const { return dir_.string(); }
  // On Windows make_preferred turns "a/b" into "a\b", so results compare equal to native paths.
  std::string PathOf(const std::string& name) const { return (dir_ / std::filesystem::path(name)).make_preferred().string(); }
  // Makes missing parent directories first, replaces an existing file and returns the full path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string p = PathOf(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::filesystem::path dir_;
};

// A file that cannot be opened reads as "", just like an empty one.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tolvane::testutil
