// What only POSIX has: permission bits under a umask, and symbolic links.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <functional>
#include <thread>
#include <vector>

#include "shared/os/os.h"
#include "shared/os/spawn.h"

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

// A program is judged on what was opened: the file and each directory above
// it belong to root or us and nobody else can change them; a link counts
// only where nobody else could have made it.
TEST_F(OsPosixFiles, ProgramsAreJudgedOnWhatWasOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to stage another account's files";
  ::chmod(dir_.c_str(), 0755);
  const std::string prog = PathOf("bin/prog");
  fs::create_directories(PathOf("bin"));
  std::ofstream(prog) << "#!/bin/sh\n";
  fs::create_directories(PathOf("others"));
  const struct Case {
    const char* name;
    std::function<void()> stage;
    std::string path;
    std::string why;  // "" when it may run
  } cases[] = {
      {"root's program in root's directory", [] {}, prog, ""},
      {"a link beside it", [&] { fs::create_symlink(prog, PathOf("bin/link")); }, PathOf("bin/link"), ""},
      {"writable by all", [&] { ::chmod(prog.c_str(), 0777); }, prog, prog + " (mode 0777) can be changed by every account"},
      {"writable by a group", [&] { ::chmod(prog.c_str(), 0775); ::chown(prog.c_str(), 0, 100); }, prog,
       prog + " (mode 0775) can be changed by group 100"},
      {"another account's", [&] { ::chown(prog.c_str(), 1000, 1000); }, prog, prog + " belongs to uid 1000"},
      {"in another account's directory", [&] { ::chown(PathOf("bin").c_str(), 1000, 1000); }, prog,
       PathOf("bin") + " belongs to uid 1000"},
      {"a link in another account's directory",
       [&] {
         ::chown(PathOf("others").c_str(), 1000, 1000);
         fs::create_symlink(prog, PathOf("others/link"));
       },
       PathOf("others/link"), PathOf("others") + " belongs to uid 1000"},
      {"not a file", [&] { ::mkfifo(PathOf("bin/fifo").c_str(), 0755); }, PathOf("bin/fifo"),
       PathOf("bin/fifo") + " is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(prog.c_str(), 0755);
    ::chown(prog.c_str(), 0, 0);
    ::chown(PathOf("bin").c_str(), 0, 0);
    c.stage();
    std::string why;
    const File f = OpenProgram(c.path, &why);
    EXPECT_EQ(f.valid(), c.why.empty());
    EXPECT_EQ(why, c.why);
    std::error_code ec;
    fs::remove(PathOf("bin/link"), ec);
    fs::remove(PathOf("others/link"), ec);
    fs::remove(PathOf("bin/fifo"), ec);
  }
}

// Directories are made one at a time by descriptor: a link where a
// directory is expected, in a directory another account can change, is
// never followed, and nothing the link points to changes.
// A program's directory is the one its file is in, through every link on
// the way, as /proc/self/exe has it once the program runs.
TEST_F(OsPosixFiles, ProgramDirFollowsEveryLink) {
  fs::create_directories(PathOf("real/bin"));
  std::ofstream(PathOf("real/bin/p")) << "x";
  fs::create_directories(PathOf("links"));
  fs::create_symlink("../real/bin/p", PathOf("links/relative"));
  fs::create_symlink(PathOf("links/relative"), PathOf("links/chained"));
  fs::create_directory_symlink(PathOf("real"), PathOf("dirlink"));
  const std::string real = fs::canonical(PathOf("real/bin")).string();
  EXPECT_EQ(ProgramDir(PathOf("real/bin/p")), real);
  EXPECT_EQ(ProgramDir(PathOf("links/relative")), real);
  EXPECT_EQ(ProgramDir(PathOf("links/chained")), real);
  EXPECT_EQ(ProgramDir(PathOf("dirlink/bin/p")), real);
  // Taken as named where nothing is there to resolve.
  EXPECT_EQ(ProgramDir(PathOf("gone/p")), PathOf("gone"));
  EXPECT_EQ(ProgramDir("/p-that-is-not-there"), "/");
  std::string running, err;
  ASSERT_TRUE(RunningProgramDir(&running, &err)) << err;
  std::string self;
  ASSERT_TRUE(ExecutablePath(&self, &err)) << err;
  EXPECT_EQ(running, fs::path(self).parent_path().string());
}

TEST_F(OsPosixFiles, DirectoriesAreNotMadeThroughAnotherAccountsLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to stage another account's directory";
  ::chmod(dir_.c_str(), 0755);
  const std::string victim = PathOf("victim");
  std::ofstream(victim) << "x";
  ::chmod(victim.c_str(), 0600);
  fs::create_directories(PathOf("home"));
  ::chown(PathOf("home").c_str(), 1000, 1000);
  fs::create_directory_symlink(dir_, PathOf("home/prof"));
  std::string err;
  EXPECT_FALSE(MakeDirsFor(PathOf("home/prof/NMH"), 0755, DirAccess::Exact, &err));
  EXPECT_EQ(err, PathOf("home/prof") + " is a symbolic link in a directory another account can change");
  EXPECT_FALSE(WriteFileAtomically(PathOf("home/prof/victim"), "y", 0755, true, &err));
  EXPECT_EQ(Mode(victim), 0600u);
  EXPECT_EQ(Read(victim), "x");
  EXPECT_FALSE(fs::exists(PathOf("NMH")));
  // Our own link, in our own directory, is followed.
  fs::create_directory_symlink(PathOf("real"), PathOf("mine"));
  ASSERT_TRUE(MakeDirsFor(PathOf("mine/NMH"), 0755, DirAccess::Exact, &err)) << err;
  EXPECT_TRUE(fs::is_directory(PathOf("real/NMH")));
}

// Eight processes' worth of openers find the log past its limit at once:
// it is rotated exactly once, and every line lands in the fresh file.
TEST_F(OsPosixFiles, LogRotatesOnceWhenManyOpenAtOnce) {
  const std::string log = PathOf("log");
  const std::string old(4096, 'o');
  std::ofstream(log, std::ios::binary) << old;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&log, i] {
      std::string err;
      File f = OpenLogForAppend(log, 1024, &err);
      ASSERT_TRUE(f.valid()) << err;
      const std::string line = "line " + std::to_string(i) + "\n";
      ASSERT_TRUE(f.WriteAll(line.data(), line.size(), &err)) << err;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Read(log + ".1"), old);
  EXPECT_EQ(Read(log).size(), 8 * std::string("line 0\n").size());
  std::string err;
  File again = OpenLogForAppend(log, 1024, &err);
  EXPECT_FALSE(fs::exists(log + ".2"));
  EXPECT_EQ(Read(log + ".1"), old) << "a small file is not rotated";
}

// Only a regular file is read, and nothing waits: a FIFO without a writer
// fails at once instead of holding the read for ever.
TEST_F(OsPosixFiles, ReadFileBoundedReadsOnlyRegularFiles) {
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
  fs::create_directories(PathOf("dir"));
  const struct Case {
    std::string path;
    ReadResult want;
    std::string err;
  } cases[] = {
      {PathOf("fifo"), ReadResult::OpenFailed, "open " + PathOf("fifo") + ": not a regular file"},
      {PathOf("dir"), ReadResult::OpenFailed, "open " + PathOf("dir") + ": not a regular file"},
      {"/dev/zero", ReadResult::OpenFailed, "open /dev/zero: not a regular file"},
      // Regular, and the read fails: nothing is mapped at the address that
      // offset 0 stands for.
      {"/proc/self/mem", ReadResult::ReadFailed, ErrorText(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes = "left over", err;
    EXPECT_EQ(ReadFileBounded(c.path, 1 << 20, &bytes, &err), c.want);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(err, c.err);
  }
}

// Below the base nothing is followed through a link, wherever it points,
// and nothing waits on a FIFO; the base itself is reached as a directory of
// ours is, through a link only we could have made.
TEST_F(OsPosixFiles, ReadFileBelowFollowsNoLinkBelowItsBase) {
  fs::create_directories(PathOf("home/real/dir"));
  fs::create_directories(PathOf("elsewhere"));
  std::ofstream(PathOf("home/real/dir/m.json")) << "{\"ok\": 1}";
  std::ofstream(PathOf("elsewhere/m.json")) << "{}";
  fs::create_directory_symlink(PathOf("elsewhere"), PathOf("home/real/linked"));
  fs::create_symlink(PathOf("elsewhere/m.json"), PathOf("home/real/dir/link.json"));
  ASSERT_EQ(::mkfifo(PathOf("home/real/dir/fifo.json").c_str(), 0600), 0);
  fs::create_directory_symlink(PathOf("home/real"), PathOf("home/alias"));
  const struct Case {
    std::string base, rest;
    ReadResult want;
    std::string err;
  } cases[] = {
      {PathOf("home/real"), "dir/m.json", ReadResult::Ok, ""},
      {PathOf("home/alias"), "dir/m.json", ReadResult::Ok, ""},
      {PathOf("home/real"), "linked/m.json", ReadResult::OpenFailed,
       PathOf("home/real/linked") + " is a symbolic link, not followed"},
      {PathOf("home/real"), "dir/link.json", ReadResult::OpenFailed,
       PathOf("home/real/dir/link.json") + " is a symbolic link, not followed"},
      {PathOf("home/real"), "dir/fifo.json", ReadResult::OpenFailed,
       "open " + PathOf("home/real/dir/fifo.json") + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.rest);
    std::string bytes, err;
    bool missing = true;
    EXPECT_EQ(ReadFileBelow(c.base, c.rest, 1 << 10, &bytes, &missing, &err), c.want);
    EXPECT_EQ(err, c.err);
    EXPECT_FALSE(missing);
    EXPECT_EQ(bytes, c.want == ReadResult::Ok ? "{\"ok\": 1}" : "");
  }
}

// A File closes what it owns when it is given another, and never what it
// borrowed.
TEST_F(OsPosixFiles, FileClosesWhatItHeldWhenMovedOnto) {
  const auto open = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  std::string err;
  File held = CreateForWrite(PathOf("held"), true, &err);
  ASSERT_TRUE(held.valid()) << err;
  const int fd = static_cast<int>(held.handle());
  File other = CreateForWrite(PathOf("other"), true, &err);
  ASSERT_TRUE(other.valid()) << err;
  const int other_fd = static_cast<int>(other.handle());
  held = std::move(other);
  EXPECT_FALSE(open(fd));
  EXPECT_TRUE(open(other_fd));
  held = File::Stderr();
  EXPECT_FALSE(open(other_fd));
  held = File();
  EXPECT_TRUE(open(2));
}

// Every browser starts the host itself here: from its own directory, with
// pipes for its three streams.
TEST(StartAsBrowser, StartsTheProgramItselfFromItsDirectory) {
  for (const StartWay way : {StartWay::ThroughCmd, StartWay::Direct, StartWay::Firefox}) {
    SCOPED_TRACE(static_cast<int>(way));
    RunOptions o;
    o.argv = {"/bin/sh", "-c", "cat; pwd >&2; exit 3"};
    o.way = way;
    Started s;
    std::string err;
    ASSERT_TRUE(StartAsBrowser(o, &s, &err)) << err;
    ASSERT_TRUE(s.Write("request", &err)) << err;
    s.CloseInput();
    std::string out, error;
    char buf[256];
    size_t got = 0;
    while (s.Read(false, buf, sizeof buf, &got, &err) && got > 0) out.append(buf, got);
    while (s.Read(true, buf, sizeof buf, &got, &err) && got > 0) error.append(buf, got);
    int status = -1;
    ASSERT_TRUE(s.Wait(-1, &status));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(out, "request");
    EXPECT_EQ(error, fs::canonical("/bin").string() + "\n");
    EXPECT_TRUE(s.has_error());
  }
}

}  // namespace
}  // namespace tolvane::os

namespace tolvane::os {
namespace {

// A program starts in the directory asked, and this process stays where it
// was. Run a second time by CTest (os_test_before_glibc_2_29) with a library
// preloaded that hides posix_spawn_file_actions_addchdir_np, as C libraries
// before glibc 2.29 lack it; TOLVANE_TEST_NO_ADDCHDIR=1 says so.
TEST(SpawnPosix, StartsInTheDirectoryAsked) {
  const bool hidden = ::getenv("TOLVANE_TEST_NO_ADDCHDIR") != nullptr;
  EXPECT_EQ(::dlsym(RTLD_DEFAULT, "posix_spawn_file_actions_addchdir_np") == nullptr, hidden);
  const fs::path dir = fs::temp_directory_path() / ("os_posix_cwd_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "sub");
  const fs::path here = fs::current_path();
  const struct Case {
    const char* what;
    std::string cwd;
    std::string expected;
  } cases[] = {
      {"a directory", dir.string(), dir.string()},
      {"another one", (dir / "sub").string(), (dir / "sub").string()},
      {"none: ours", "", here.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    o.argv = {"/bin/sh", "-c", "pwd -P"};
    o.cwd = c.cwd;
    RunResult r;
    std::string err;
    ASSERT_TRUE(os::Run(o, &r, &err)) << err;
    EXPECT_EQ(r.out, fs::canonical(c.expected).string() + "\n");
    EXPECT_EQ(fs::current_path(), here);
  }
  RunOptions missing;
  missing.argv = {"/bin/sh", "-c", "pwd"};
  missing.cwd = (dir / "missing").string();
  RunResult r;
  std::string err;
  EXPECT_FALSE(os::Run(missing, &r, &err) && r.status == 0) << "started in a directory that is not there";
  EXPECT_EQ(fs::current_path(), here);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvane::os
