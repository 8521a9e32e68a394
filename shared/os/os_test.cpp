#include "shared/os/os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace tolvane::os {
namespace {

namespace fs = std::filesystem;

class OsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("os_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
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
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(OsFiles, WriteFileAtomicallyCreatesAndReplacesLeavingNothingElse) {
  const std::string target = PathOf("out.json");
  std::string err;
  ASSERT_TRUE(WriteFileAtomically(target, "first", 0644, true, &err)) << err;
  EXPECT_EQ(Read(target), "first");
  ASSERT_TRUE(WriteFileAtomically(target, std::string("se\0cond", 7), 0644, true, &err)) << err;
  EXPECT_EQ(Read(target), std::string("se\0cond", 7));
  EXPECT_EQ(Names(), std::vector<std::string>{"out.json"});
}

TEST_F(OsFiles, WriteFileAtomicallyFailsWithoutLeavingATemporaryFile) {
  // The target is a directory: the rename fails, the directory stays.
  const std::string target = PathOf("taken");
  fs::create_directories(fs::path(target) / "inside");
  std::string err;
  EXPECT_FALSE(WriteFileAtomically(target, "x", 0644, true, &err));
  EXPECT_NE(err.find("rename"), std::string::npos) << err;
  EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
  EXPECT_TRUE(fs::is_directory(fs::path(target) / "inside"));
}

TEST_F(OsFiles, WriteFileAtomicallyStepsAroundAFilePlantedUnderTheTemporaryName) {
  const std::string target = PathOf("out.json");
  const std::string planted = PathOf(".out.json.tmp");
  std::ofstream(planted, std::ios::binary) << "planted";
  std::string err;
  ASSERT_TRUE(WriteFileAtomically(target, "ours", 0644, true, &err)) << err;
  EXPECT_EQ(Read(target), "ours");
  EXPECT_EQ(Read(planted), "planted");
  EXPECT_EQ(Names(), (std::vector<std::string>{".out.json.tmp", "out.json"}));
}

TEST_F(OsFiles, WriteFileAtomicallyWithoutReplaceKeepsWhatIsThere) {
  const std::string target = PathOf("conf");
  std::string err;
  ASSERT_TRUE(WriteFileAtomically(target, "first", 0644, false, &err)) << err;
  EXPECT_FALSE(WriteFileAtomically(target, "second", 0644, false, &err));
  EXPECT_EQ(err, target + " exists");
  EXPECT_EQ(Read(target), "first");
  EXPECT_EQ(Names(), std::vector<std::string>{"conf"});
}

TEST_F(OsFiles, ReadFileBoundedTakesAWholeFileUpToItsLimit) {
  // Longer than one chunk of the read, so that the bound is crossed on a
  // later read as well as on the first.
  const std::string big(40000, 'b');
  const struct Case {
    std::string content;
    size_t limit;
    ReadResult want;
    std::string err;
  } cases[] = {
      {"", 0, ReadResult::Ok, ""},
      {"", 10, ReadResult::Ok, ""},
      {std::string("a\0\r\nz", 5), 5, ReadResult::Ok, ""},  // exactly the limit
      {"x", 0, ReadResult::TooLarge, "larger than 0 bytes"},
      {"xy", 1, ReadResult::TooLarge, "larger than 1 byte"},
      {"0123456789a", 10, ReadResult::TooLarge, "larger than 10 bytes"},
      {big, big.size(), ReadResult::Ok, ""},
      {big, big.size() - 1, ReadResult::TooLarge, "larger than 39999 bytes"},
      {big, 3 * 1024, ReadResult::TooLarge, "larger than 3 KiB"},
      {big, 8 << 20, ReadResult::Ok, ""},
      {std::string((1 << 20) + 1, 'm'), 1 << 20, ReadResult::TooLarge, "larger than 1 MiB"},
  };
  const std::string path = PathOf("file");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.content.size()) + " bytes, limit " + std::to_string(c.limit));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    std::string bytes = "left over", err;
    EXPECT_EQ(ReadFileBounded(path, c.limit, &bytes, &err), c.want);
    EXPECT_EQ(bytes, c.want == ReadResult::Ok ? c.content : "");
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(OsFiles, ReadFileBoundedFailsToOpenWhatIsNotThere) {
  const std::string missing = PathOf("missing");
  std::string bytes = "left over", err, open_err;
  EXPECT_EQ(ReadFileBounded(missing, 100, &bytes, &err), ReadResult::OpenFailed);
  EXPECT_EQ(bytes, "");
  // The open's own text.
  EXPECT_FALSE(OpenRegularForRead(missing, &open_err).valid());
  EXPECT_EQ(err, open_err);
  EXPECT_EQ(err.rfind("open " + missing + ": ", 0), 0u) << err;
}

// Another account's file below a directory: read whole, bounded, and a
// name that is not there is told from every other failure.
TEST_F(OsFiles, ReadFileBelowReadsWhatIsThereAndSaysWhatIsMissing) {
  fs::create_directories(PathOf("home/a/b"));
  std::ofstream(PathOf("home/a/b/m.json"), std::ios::binary) << "{}";
  std::ofstream(PathOf("home/plain"), std::ios::binary) << "x";
  std::ofstream(PathOf("outside.json"), std::ios::binary) << "{}";
  const struct Case {
    std::string rest;
    ReadResult want;
    bool missing;
  } cases[] = {
      {"a/b/m.json", ReadResult::Ok, false},
      {"a/b/none.json", ReadResult::OpenFailed, true},
      {"a/none/m.json", ReadResult::OpenFailed, true},
      {"plain/b/m.json", ReadResult::OpenFailed, true},  // a file where a directory would be
      {"a/b", ReadResult::OpenFailed, false},              // a directory, not a file
      // Out of the directory by name, wherever that leads: not followed.
      {"../outside.json", ReadResult::OpenFailed, false},
      {"a/b/../../../outside.json", ReadResult::OpenFailed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    std::string bytes = "left over", err;
    bool missing = !c.missing;
    EXPECT_EQ(ReadFileBelow(PathOf("home"), c.rest, 100, &bytes, &missing, &err), c.want) << err;
    EXPECT_EQ(missing, c.missing) << err;
    EXPECT_EQ(bytes, c.want == ReadResult::Ok ? "{}" : "");
  }
  std::string bytes, err;
  bool missing = true;
  EXPECT_EQ(ReadFileBelow(PathOf("home"), "a/b/m.json", 1, &bytes, &missing, &err), ReadResult::TooLarge);
  EXPECT_EQ(err, "larger than 1 byte");
  EXPECT_FALSE(missing);
}

TEST_F(OsFiles, FileMovesItsHandle) {
  std::string err;
  File a = CreateForWrite(PathOf("a"), true, &err);
  ASSERT_TRUE(a.valid()) << err;
  const intptr_t handle = a.handle();
  File b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.handle(), handle);
  File c = CreateForWrite(PathOf("c"), true, &err);
  ASSERT_TRUE(c.valid()) << err;
  c = std::move(b);
  EXPECT_FALSE(b.valid());
  EXPECT_EQ(c.handle(), handle);
  File& same = c;
  c = std::move(same);
  EXPECT_EQ(c.handle(), handle);
  EXPECT_TRUE(c.WriteAll("moved", 5, &err)) << err;
  c = File();
  EXPECT_FALSE(c.valid());
  EXPECT_EQ(Read(PathOf("a")), "moved");
}

TEST_F(OsFiles, MakeDirsForCreatesTheChainAndAcceptsAnExistingOne) {
  const std::string deep = (dir_ / "a" / "b" / "c").string();
  std::string err;
  for (DirAccess access : {DirAccess::Exact, DirAccess::AdminOnly}) {
    ASSERT_TRUE(MakeDirsFor(deep, 0755, access, &err)) << err;
    EXPECT_TRUE(fs::is_directory(deep));
  }
  std::ofstream(PathOf("file")) << "x";
  EXPECT_FALSE(MakeDirsFor((dir_ / "file" / "d").string(), 0755, DirAccess::Exact, &err));
}

}  // namespace
}  // namespace tolvane::os
