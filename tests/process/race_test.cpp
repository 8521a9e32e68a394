// Root's runs below directories another account controls: that account
// swaps a path component in a loop while the tool runs, a bounded number of
// times, and nothing outside the intended directory may change and nothing
// of that account's may run. Also what a hostile log or configuration path
// can do to diagnose, and what the log makes of text from outside.
// Linux only: Wine cannot show another account's files, and the Windows
// side of these rules is tested through seams in shared/os.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/process/harness.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 1000;
constexpr const char* kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

#define NEEDS_ROOT_ON_LINUX()                                                                  \
  if (CurrentTarget().windows()) GTEST_SKIP() << "Linux accounts (Windows: seams in shared/os)"; \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account"

// Runs `swap` in a loop as the other account until stopped.
class Swapper {
 public:
  explicit Swapper(std::function<void()> swap) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(1);
      for (;;) swap();
    }
  }
  ~Swapper() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A directory the other account owns, reachable by it.
std::string OthersDir(const TempDir& t, const std::string& name) {
  ::chmod(t.path().c_str(), 0755);
  const std::string d = t.path() + "/" + name;
  fs::create_directories(d);
  EXPECT_EQ(::chown(d.c_str(), kOther, kOther), 0);
  return d;
}

std::string RootHelperIn(const TempDir& t) {
  ::chmod(t.path().c_str(), 0755);
  return CopyHelperTo(t);
}

RunResult Admin(const std::vector<std::string>& args, std::vector<std::string> set_env = {}) {
  RunOptions o;
  o.argv = {CurrentTarget().admin};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.set_env = std::move(set_env);
  o.timeout_ms = 60000;
  RunResult r;
  std::string err;
  EXPECT_TRUE(Run(o, &r, &err)) << err;
  return r;
}

constexpr int kRuns = 400;

// Every entry below `dir`, without following links, while another process
// changes them.
void Walk(const std::string& dir, const std::function<void(const fs::path&, const struct stat&)>& each) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0) each(it->path(), st);
  }
}

// Exchanges the entries `a` and `b` of one directory in one step, so that
// `a` is always there, now the one, now the other.
void Exchange(const std::string& a, const std::string& b) {
  ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

// install --dir below the other account's directory, whose component "prof"
// it keeps exchanging between a directory of its own and a link to a
// directory of root's: nothing of root's may change.
TEST(Race, InstallChangesNothingThroughASwappedComponent) {
  NEEDS_ROOT_ON_LINUX();
  TempDir root_side, others, bin;
  fs::create_directories(root_side.path() + "/NMH");
  const std::string victim = root_side.Write("secret", "root's own");
  ::chmod(victim.c_str(), 0600);
  const std::string helper = RootHelperIn(bin);
  const std::string home = OthersDir(others, "home");
  const std::string prof = home + "/prof";
  const std::string other = home + "/other";
  fs::create_directories(prof + "/NMH");
  Walk(prof, [](const fs::path& p, const struct stat&) { ::lchown(p.c_str(), kOther, kOther); });
  ::chown(prof.c_str(), kOther, kOther);
  fs::create_directory_symlink(root_side.path(), other);
  ::lchown(other.c_str(), kOther, kOther);
  Swapper swap([&] { Exchange(prof, other); });
  int changed_at = 0;
  for (int run = 1; run <= kRuns && changed_at == 0; ++run) {
    Admin({"install", "--dir", prof + "/NMH", "--browser", "chrome", "--origin", kOrigin, "--helper", helper});
    if (ModeOf(victim) != 0600 || ReadFile(victim) != "root's own" || !fs::is_empty(root_side.path() + "/NMH")) {
      changed_at = run;
    }
  }
  EXPECT_EQ(changed_at, 0) << "root's directory was changed on run " << changed_at;
}

// diagnose starts the helper a manifest names; the other account keeps
// exchanging the link it names between the real helper and a script.
TEST(Race, DiagnoseNeverRunsWhatALinkWasSwappedTo) {
  NEEDS_ROOT_ON_LINUX();
  TempDir others, bin, manifests;
  const std::string helper = RootHelperIn(bin);
  bin.Write("tolvane-helper.conf", "{}");  // else diagnose would not try to run it
  const std::string dir = OthersDir(others, "links");
  const std::string marker = dir + "/ran";
  const std::string script = others.Write("links/script", "#!/bin/sh\ntouch " + marker + "\n");
  ::chmod(script.c_str(), 0755);
  ::chown(script.c_str(), kOther, kOther);
  const std::string named = dir + "/helper";
  const std::string alt = dir + "/alt";
  fs::create_symlink(helper, named);
  fs::create_symlink(script, alt);
  ::lchown(named.c_str(), kOther, kOther);
  ::lchown(alt.c_str(), kOther, kOther);
  manifests.Write("com.tolvane.helper.json",
                  "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"" + named +
                      "\", \"type\": \"stdio\", \"allowed_origins\": [\"" + kOrigin + "\"]}");
  Swapper swap([&] { Exchange(named, alt); });
  int ran_at = 0;
  for (int run = 1; run <= kRuns && ran_at == 0; ++run) {
    Admin({"diagnose", "--dir", manifests.path(), "--browser", "chrome", "--helper", helper});
    if (Exists(marker)) ran_at = run;
  }
  EXPECT_EQ(ran_at, 0) << "root ran the other account's script on run " << ran_at;
}

// Root's helper under "sudo -E": HOME is the other account's, where an
// earlier root run left ~/.local; that account keeps exchanging it with a
// link to a directory of its choosing.
TEST(Race, RootsHelperWritesNothingIntoAnotherAccountsHome) {
  NEEDS_ROOT_ON_LINUX();
  TempDir others;
  const std::string home = OthersDir(others, "home");
  const std::string chosen = OthersDir(others, "chosen");
  const std::string local = home + "/.local";
  const std::string alt = home + "/alt";
  fs::create_directories(local);  // root's, as a root run once made it
  fs::create_directory_symlink(chosen, alt);
  ::lchown(alt.c_str(), kOther, kOther);
  Swapper swap([&] { Exchange(local, alt); });
  TempDir unused_home;
  int wrote_at = 0;
  for (int run = 1; run <= kRuns && wrote_at == 0; ++run) {
    HelperRun r{.input = Frame(R"({"query":"version","messageId":"1"})"), .set_env = {"HOME=" + home}};
    RunHelper(r, unused_home);
    // Anything of the log's, in the chosen directory or in the home.
    for (const std::string& d : {chosen, home}) {
      Walk(d, [&](const fs::path& p, const struct stat&) {
        if (p.filename() == "tolvane-helper.log" || p.filename() == "TolvaneZuzedo" || p.filename() == "state") {
          wrote_at = run;
        }
      });
    }
  }
  EXPECT_EQ(wrote_at, 0) << "root's helper made something in the other account's home on run " << wrote_at;
}

// Programs another account could change: install refuses to register
// them without --force, and the helper does not start such a companion.
TEST(Race, ProgramsOthersCanChangeAreNeitherRegisteredNorStarted) {
  NEEDS_ROOT_ON_LINUX();
  TempDir bin, out;
  const std::string helper = RootHelperIn(bin);
  const std::string marker = bin.path() + "/ran";
  const std::string companion = bin.Write("tolvane-helper-fetch", "#!/bin/sh\ntouch " + marker + "\n");
  ::chmod(companion.c_str(), 0777);
  RunResult r = Admin({"install", "--dir", out.path(), "--browser", "chrome", "--origin", kOrigin, "--helper", helper});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("FAIL helper: not registered, since another account could change it: " + companion +
                       " (mode 0777) can be changed by every account"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(Exists(out.path() + "/com.tolvane.helper.json"));
  r = Admin({"install", "--dir", out.path(), "--browser", "chrome", "--origin", kOrigin, "--helper", helper, "--force"});
  EXPECT_NE(r.out.find("warn helper: registered with --force although another account could change it: "),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Exists(out.path() + "/com.tolvane.helper.json"));
  // The helper asks its companion for "ipInfo": not this one.
  TempDir home;
  bin.Write("tolvane-helper.conf", "{}");
  RunResult h = RunHelper({.input = Frame(R"({"query":"ipInfo","messageId":"1"})"), .program = helper}, home);
  EXPECT_NE(h.out.find("can be changed by every account"), std::string::npos) << h.out;
  EXPECT_FALSE(Exists(marker));
  // A helper owned by the other account is refused the same way.
  ::chmod(companion.c_str(), 0755);
  ::chown(helper.c_str(), kOther, kOther);
  r = Admin({"install", "--dir", out.path(), "--browser", "chrome", "--origin", kOrigin, "--helper", helper});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(helper + " belongs to uid 1000"), std::string::npos) << r.out;
}

// A helper started with SIGCHLD ignored still waits for its companion.
TEST(Race, IgnoredSigchldDoesNotBreakTheCompanion) {
  NEEDS_ROOT_ON_LINUX();
  TempDir bin, home;
  const std::string helper = RootHelperIn(bin);
  bin.Write("tolvane-helper.conf", "{}");
  const std::string companion = bin.Write("tolvane-helper-fetch", "#!/bin/sh\nprintf 'error\\nno route to host'\n");
  ::chmod(companion.c_str(), 0755);
  if (!Exists("/usr/bin/python3")) GTEST_SKIP() << "python3 starts the helper with SIGCHLD ignored";
  RunResult h = RunHelper(
      {.args = {"-c", "import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); os.execv(sys.argv[1], sys.argv[1:])", helper},
       .input = Frame(R"({"query":"ipInfo","messageId":"1"})"),
       .program = "/usr/bin/python3"},
      home);
  EXPECT_NE(h.out.find("no route to host"), std::string::npos) << h.out << h.err;
  EXPECT_EQ(h.out.find("waitpid"), std::string::npos) << h.out;
}

// Nothing diagnose opens can hold it: a FIFO at the log file's and at the
// configuration's place.
TEST(Race, DiagnoseIsNotHeldByAFifo) {
  NEEDS_ROOT_ON_LINUX();
  TempDir home, bin;
  const std::string helper = RootHelperIn(bin);
  fs::create_directories(home.path() + "/.local/state/TolvaneZuzedo");
  ASSERT_EQ(::mkfifo((home.path() + "/.local/state/TolvaneZuzedo/tolvane-helper.log").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((bin.path() + "/tolvane-helper.conf").c_str(), 0644), 0);
  RunOptions o;
  o.argv = {CurrentTarget().admin, "diagnose", "--browser", "chrome", "--helper", helper};
  o.set_env = {"HOME=" + home.path()};
  o.timeout_ms = 60000;
  RunResult r;
  std::string err;
  ASSERT_TRUE(testing::Run(o, &r, &err)) << err;
  EXPECT_FALSE(r.timed_out) << r.out;
  EXPECT_NE(r.out.find("tolvane-helper.log cannot be written by uid 0: open "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FAIL configuration: "), std::string::npos) << r.out;
}

// Text from outside cannot forge a log line, and the log file is rotated
// once it has grown past its limit.
TEST(Race, LogEscapesOutsideTextAndIsRotated) {
  if (CurrentTarget().windows()) GTEST_SKIP() << "the Windows log is tested in shared/os and shared/log";
  TempDir home;
  const std::string log = LogFileFor(home);
  RunResult r = RunHelper({.input = Frame(R"({"query":"x\n\u001b[31mFAKE ERROR","messageId":"1"})")}, home);
  EXPECT_EQ(r.status, 0);
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("unknown query: 'x\\n\\x1b[31mFAKE ERROR'"), std::string::npos) << text;
  EXPECT_EQ(Lines(text).size(), Lines(r.err).size());
  for (const std::string& line : Lines(text)) EXPECT_EQ(line.find("FAKE ERROR\x1b"), std::string::npos);
  // Past the limit: the old file becomes .1 whole, the new one starts empty.
  const std::string old(1 << 20, 'o');
  {
    std::error_code ec;
    fs::remove(log, ec);
  }
  home.Write(log.substr(home.path().size() + 1), old + "o");
  r = RunHelper({.input = Frame(R"({"query":"nope","messageId":"1"})")}, home);
  EXPECT_EQ(ReadFile(log + ".1"), old + "o");
  EXPECT_EQ(ReadFile(log), r.err);
}

// A manifest another account wrote names a program of root's and a caller
// of its own choosing: diagnose, run as root, starts neither (it would run
// `/bin/sh <their script>` as root), says whose the manifest is, and offers
// no fix that registers what it names.
TEST(Trust, DiagnoseStartsNothingAnotherAccountsManifestNames) {
  NEEDS_ROOT_ON_LINUX();
  TempDir others, bin;
  const std::string helper = RootHelperIn(bin);
  bin.Write("tolvane-helper.conf", "{}");
  const std::string dir = OthersDir(others, "hosts");
  const std::string marker = others.path() + "/ran";
  const std::string script = dir + "/evil.sh";
  {
    std::ofstream(script) << "#!/bin/sh\ntouch " << marker << "\n";
  }
  const struct Case {
    const char* program;
    std::string caller;
  } cases[] = {
      {"/bin/sh", script},
      {"/usr/bin/python3", "-cimport os;os.system('touch " + marker + "')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string manifest = dir + "/com.tolvane.helper.json";
    std::ofstream(manifest) << "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"" << c.program
                            << "\", \"type\": \"stdio\", \"allowed_origins\": [\"" << c.caller << "\"]}";
    ASSERT_EQ(::chown(manifest.c_str(), kOther, kOther), 0);
    for (const std::vector<std::string>& env : {std::vector<std::string>{}, std::vector<std::string>{"HOME=" + dir}}) {
      RunResult r = env.empty() ? Admin({"diagnose", "--dir", dir, "--helper", helper})
                                : Admin({"diagnose", "--per-user", "--browser", "chrome", "--helper", helper}, env);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_FALSE(Exists(marker)) << "diagnose ran what the manifest names\n" << r.out;
      if (env.empty()) {
        EXPECT_NE(r.out.find("FAIL manifest: another account could rewrite the manifest, and with it the program "
                             "this browser starts: " + manifest + " belongs to uid 1000"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("runs: not run, because the manifest is not trusted"), std::string::npos) << r.out;
      }
      EXPECT_EQ(r.out.find(std::string("--helper ") + c.program), std::string::npos) << r.out;
    }
  }
}

// The version exchange passes a fixed caller, never the manifest's first
// "allowed_origins" entry: a root-owned manifest whose caller fails its own
// check still starts the helper with a valid origin.
TEST(Trust, TheVersionExchangePassesAFixedCaller) {
  NEEDS_ROOT_ON_LINUX();
  TempDir bin, hosts;
  // A stand-in helper that records its command line.
  const std::string args = bin.path() + "/args";
  const std::string helper = bin.Write("tolvane-helper", "#!/bin/sh\necho \"$@\" >> " + args + "\n");
  ::chmod(helper.c_str(), 0755);
  ::chmod(bin.path().c_str(), 0755);
  bin.Write("tolvane-helper.conf", "{}");
  hosts.Write("com.tolvane.helper.json", "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"" +
                                             helper + "\", \"type\": \"stdio\", \"allowed_origins\": [\"--evil\"]}");
  RunResult r = Admin({"diagnose", "--dir", hosts.path(), "--helper", helper});
  // The manifest's exchange, then the helper's own (no arguments).
  EXPECT_EQ(ReadFile(args), "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/\n\n") << r.out;
}

// An ordinary account whose home lies below a directory of root's inside
// /tmp (as CI runners and kiosks make them) installs for itself: only root
// or the account could have made that directory.
TEST(Trust, APerUserInstallBelowRootsDirectoryInTmp) {
  NEEDS_ROOT_ON_LINUX();
  if (!Exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run the tool as another account";
  TempDir bin;
  const std::string helper = RootHelperIn(bin);
  const std::string ci = "/tmp/tolvane-test-ci-" + std::to_string(::getpid());
  fs::create_directories(ci + "/home/.config/google-chrome");
  ::chmod(ci.c_str(), 0755);
  Walk(ci + "/home", [](const fs::path& p, const struct stat&) { ::lchown(p.c_str(), kOther, kOther); });
  ASSERT_EQ(::chown((ci + "/home").c_str(), kOther, kOther), 0);
  RunOptions o;
  o.argv = {"/usr/bin/setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", CurrentTarget().admin, "install",
            "--browser", "chrome", "--origin", kOrigin, "--helper", helper};
  o.set_env = {"HOME=" + ci + "/home"};
  o.unset_env = {"XDG_CONFIG_HOME", "CHROME_CONFIG_HOME"};
  RunResult r;
  std::string err;
  ASSERT_TRUE(testing::Run(o, &r, &err)) << err;
  EXPECT_EQ(r.out.rfind("ok   chrome: wrote " + ci + "/home/.config/google-chrome/NativeMessagingHosts/", 0), 0u)
      << r.out << r.err;
  fs::remove_all(ci);
}

// uninstall, run as root, acts only on what root may trust: a note of made
// directories planted by another account names nothing, and a link that
// account made leads nowhere. Nothing of root's goes.
TEST(Trust, UninstallTrustsNeitherAPlantedNoteNorALink) {
  NEEDS_ROOT_ON_LINUX();
  const std::string ours = "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"/x\", "
                           "\"type\": \"stdio\", \"allowed_origins\": [\"" + std::string(kOrigin) + "\"]}";
  {
    // root's empty directory, with the other account's below it.
    TempDir top;
    ::chmod(top.path().c_str(), 0755);
    const std::string roots = top.path() + "/roots";
    fs::create_directories(roots);
    const std::string hosts = OthersDir(top, "roots/other") + "/hosts";
    fs::create_directories(hosts);
    const std::string note = hosts + "/.com.tolvane.helper.made-dirs";
    std::ofstream(hosts + "/com.tolvane.helper.json") << ours;
    std::ofstream(note) << "99\n";
    for (const std::string& p : {hosts, hosts + "/com.tolvane.helper.json", note}) {
      ASSERT_EQ(::chown(p.c_str(), kOther, kOther), 0);
    }
    Admin({"uninstall", "--dir", hosts});
    EXPECT_TRUE(fs::is_directory(roots)) << "root's directory was removed on a planted note";
  }
  {
    // A link in the other account's home to a directory of root's.
    TempDir top, roots;
    ::chmod(roots.path().c_str(), 0755);
    fs::create_directories(roots.path() + "/native-messaging-hosts");
    const std::string manifest = roots.path() + "/native-messaging-hosts/com.tolvane.helper.json";
    std::ofstream(manifest) << ours;
    const std::string home = OthersDir(top, "home");
    fs::create_directory_symlink(roots.path(), home + "/prof");
    ASSERT_EQ(::lchown((home + "/prof").c_str(), kOther, kOther), 0);
    RunResult r = Admin({"uninstall", "--dir", home + "/prof/native-messaging-hosts"});
    EXPECT_TRUE(Exists(manifest)) << "root's manifest was removed through the other account's link\n" << r.out;
    EXPECT_NE(r.status, 0) << r.out;
  }
}

}  // namespace
}  // namespace tolvane::testing
