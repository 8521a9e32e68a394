// What only POSIX has: permission bits under a umask, and symbolic links.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "shared/os/os.h"

namespace tolvane::os {
namespace {

namespace fs = std::filesystem;

class OsPosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("os_posix_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    old_umask_ = ::umask(077);
  }
  void TearDown() override {
    ::umask(old_umask_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static mode_t Mode(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(OsPosixFiles, ModesAreExplicitUnderUmask077) {
  const std::string deep = PathOf("etc/hosts/dir");
  std::string err;
  ASSERT_TRUE(MakeDirsFor(deep, 0755, DirAccess::AdminOnly, &err)) << err;
  EXPECT_EQ(Mode(PathOf("etc")), 0755u);
  EXPECT_EQ(Mode(deep), 0755u);
  const std::string file = deep + "/m.json";
  ASSERT_TRUE(WriteFileAtomically(file, "{}", 0644, true, &err)) << err;
  EXPECT_EQ(Mode(file), 0644u);
  // A file that was there with another mode gets the one asked for.
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(WriteFileAtomically(file, "{}", 0644, true, &err)) << err;
  EXPECT_EQ(Mode(file), 0644u);
  // The plain MakeDirs still follows the umask (the log directory wants that).
  ASSERT_TRUE(MakeDirs(PathOf("plain"), 0755, &err)) << err;
  EXPECT_EQ(Mode(PathOf("plain")), 0700u);
  // A directory that exists keeps its mode.
  ::chmod(deep.c_str(), 0750);
  ASSERT_TRUE(MakeDirsFor(deep, 0755, DirAccess::Exact, &err)) << err;
  EXPECT_EQ(Mode(deep), 0750u);
}

TEST_F(OsPosixFiles, LinksAtTheTargetOrTheTemporaryNameAreNotFollowed) {
  const std::string victim = PathOf("victim");
  std::ofstream(victim, std::ios::binary) << "precious";
  const struct Case {
    const char* link;  // where the link is planted
  } cases[] = {{"out.json"}, {".out.json.tmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string target = PathOf("out.json");
    std::error_code ec;
    fs::remove(target, ec);
    fs::create_symlink(victim, PathOf(c.link));
    std::string err;
    ASSERT_TRUE(WriteFileAtomically(target, "ours", 0644, true, &err)) << err;
    EXPECT_EQ(Read(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(Read(target), "ours");
    fs::remove(PathOf(c.link), ec);
  }
  // A dangling link under the temporary name, which O_CREAT alone would follow.
  fs::create_symlink(PathOf("created-through-link"), PathOf(".out.json.tmp"));
  std::string err;
  ASSERT_TRUE(WriteFileAtomically(PathOf("out.json"), "again", 0644, true, &err)) << err;
  EXPECT_FALSE(fs::exists(PathOf("created-through-link")));
  EXPECT_EQ(Read(PathOf("out.json")), "again");
}

}  // namespace
}  // namespace tolvane::os
