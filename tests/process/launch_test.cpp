// The helper started as each browser starts it, from directories with every
// kind of name: it answers every query from each, except where the browser
// itself cannot start it, and there the admin tool knows so too (install
// refuses to register it for that browser).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/process/harness.h"

namespace tolvane::testing {
namespace {

bool Windows() { return CurrentTarget().windows(); }

// How browsers start a host here: on Windows through cmd.exe and directly
// as the Chromium family does, and as Firefox does; on Linux every browser
// starts it itself, from its directory.
std::vector<Way> BrowserWays() {
  if (!Windows()) return {Way::Direct};
  return {Way::ThroughCmd, Way::Direct, Way::Firefox};
}

struct Place {
  std::string name;  // for the trace
  std::string dir;   // below the test's directory
  // Where the browsers cannot start it (Windows): through cmd.exe, or not
  // at all.
  bool cmd_cannot = false;
  bool nobody_can = false;
};

const std::string kHelperName = "tolvane-helper.exe";

// A directory below `root` whose helper's path, as Windows sees it, is
// `length` characters long; in parts of at most 100 characters.
std::string DirForLength(const TempDir& root, const std::string& stem, size_t length) {
  const size_t fixed = WinPathOf(root.path()).size() + 1 + stem.size() + 1 + kHelperName.size();
  std::string dir = stem;
  size_t left = length - fixed;  // each part with the separator before it
  for (; left > 101; left -= 101) dir += "/" + std::string(100, 'd');
  if (left > 1) dir += "/" + std::string(left - 1, 'd');
  return dir;
}

std::vector<Place> Places(const TempDir& root) {
  std::vector<Place> places = {
      {"plain", "plain"},
      {"a space", "with space"},
      {"Latin letters", "Zoë Müller"},
      {"an ampersand", "Tom&Jerry"},
      {"a caret", "a^b"},
      {"parentheses", "(x)"},
      {"Japanese", "日本語"},
      {"an emoji", "😀"},
      {"an exclamation mark", "x!y"},
      {"comma, semicolon, equals", "a,b;c=d"},
      // cmd.exe replaces %PATH% with the variable's value; a % with no
      // variable of its name set, and a lone %, it leaves alone. %CD% it
      // makes up itself, set or not.
      {"a set variable", "100%PATH%", true},
      {"an unset variable", "50%TOLVANE_NOT_SET%"},
      {"a lone percent", "100%"},
      {"a variable of cmd.exe's own", "a%CD%b", true},
  };
  if (Windows()) {
    // cmd.exe finds programs by paths of up to 258 characters; Windows
    // starts none by a path of MAX_PATH (260) or more.
    places.push_back({"258 characters", DirForLength(root, "long258", 258)});
    places.push_back({"259 characters", DirForLength(root, "long259", 259), true});
    places.push_back({"260 characters", DirForLength(root, "long260", 260), true, true});
  }
  if (!Windows()) {
    for (Place& p : places) p.cmd_cannot = p.nobody_can = false;
  }
  return places;
}

bool Reaches(const Place& p, Way way) { return !p.nobody_can && !(way == Way::ThroughCmd && p.cmd_cannot); }

TEST(BrowsersStart, EveryDirectoryAnswersEveryQueryOrTheToolsSayWhyNot) {
  TempDir root;
  const std::string origin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
  for (const Place& p : Places(root)) {
    SCOPED_TRACE(p.name + " (" + p.dir + ")");
    const std::string dir = root.path() + "/" + p.dir;
    std::filesystem::create_directories(dir);
    const std::string program = dir + (Windows() ? "/" + kHelperName : "/tolvane-helper");
    std::filesystem::copy_file(CurrentTarget().helper, program);
    std::ofstream(dir + "/tolvane-helper.conf") << "{}";
    // The Linux helper's companion ships beside it.
    const std::string& built = CurrentTarget().helper;
    const std::string companion = built.substr(0, built.find_last_of('/') + 1) + "tolvane-helper-fetch";
    if (!Windows() && std::filesystem::exists(companion)) {
      std::filesystem::copy_file(companion, dir + "/tolvane-helper-fetch");
    }
    for (const Way way : BrowserWays()) {
      for (const std::string query : {"version", "ipInfo", "assetInfo", "registrationInfo"}) {
        SCOPED_TRACE(WayName(way) + ", " + query);
        TempDir home;
        const std::vector<std::string> args =
            way == Way::Firefox ? std::vector<std::string>{WinPathOf(dir) + "\\com.tolvane.helper.firefox.json",
                                                           "helper@tolvane.example"}
                                : std::vector<std::string>{origin, "--parent-window=0"};
        RunResult r = RunHelper({.args = args,
                                 .input = Frame(R"({"query":")" + query + R"(","messageId":"m"})"),
                                 .program = program,
                                 .way = way},
                                home);
        std::string body;
        if (Reaches(p, way)) {
          EXPECT_EQ(r.status, 0) << r.err;
          ASSERT_TRUE(Unframe(r.out, &body)) << "stdout: " << r.out << "\nstderr: " << r.err;
          EXPECT_NE(body.find(R"("query":")" + query + R"(")"), std::string::npos) << body;
        } else {
          EXPECT_NE(r.status, 0);
          EXPECT_EQ(r.out, "");
          // Nothing to learn from the other queries.
          break;
        }
      }
    }
    // The admin tool's verdict is the browsers': install leaves out a
    // browser that cannot start it, and names the way out.
    for (const bool firefox : {false, true}) {
      SCOPED_TRACE(firefox ? "install for firefox" : "install for chrome");
      TempDir profile;
      RunResult r = RunHelper(
          {.args = {"install", "--dir", Windows() ? profile.WinPath() : profile.path(), "--browser",
                    firefox ? "firefox" : "chrome", firefox ? "--extension-id" : "--origin",
                    firefox ? "helper@tolvane.example" : origin, "--helper", Windows() ? WinPathOf(program) : program},
           .program = CurrentTarget().admin},
          TempDir());
      const bool reaches = Reaches(p, firefox ? Way::Firefox : Way::ThroughCmd);
      const std::string refusal =
          firefox ? "FAIL firefox: not registered: firefox starts the helper directly, as Firefox starts every .exe, "
                    "which cannot start "
                  : "FAIL chrome: not registered: chrome starts the helper through cmd.exe (policy "
                    "NativeHostsExecutablesLaunchDirectly is not set), which cannot start ";
      EXPECT_EQ(r.out.find(refusal) != std::string::npos, !reaches) << r.out;
      EXPECT_EQ(r.status, reaches ? 0 : 1) << r.out;
      if (reaches || firefox) continue;
      EXPECT_NE(r.out.find("(the browser would say \"Native host has exited.\" or"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(p.nobody_can ? "fix: move the helper to where its path has fewer than 260 characters"
                                        : "reg add \"HKLM\\Software\\Policies\\Google\\Chrome\" /v "
                                          "NativeHostsExecutablesLaunchDirectly /t REG_DWORD /d 1 /f"),
                std::string::npos)
          << r.out;
    }
  }
}

// diagnose's exchange starts the helper as the browser that reads the
// manifest will: through cmd.exe, which cannot start it from a directory
// with %PATH% in it, and, once the browser's policy says so, directly.
TEST(BrowsersStart, DiagnoseStartsTheHelperAsTheBrowserWill) {
  if (!Windows()) GTEST_SKIP() << "every browser starts the helper itself on Linux";
  TempDir root, profile;
  const std::string dir = root.path() + "/100%PATH%";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(CurrentTarget().helper, dir + "/" + kHelperName);
  std::ofstream(dir + "/tolvane-helper.conf") << "{}";
  const std::string helper = WinPathOf(dir) + "\\" + kHelperName;
  const std::string origin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
  auto admin = [](std::vector<std::string> args) {
    return RunHelper({.args = std::move(args), .program = CurrentTarget().admin}, TempDir());
  };
  RunResult r = admin({"install", "--dir", profile.WinPath(), "--browser", "chrome", "--origin", origin, "--helper",
                       helper, "--force"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("warn chrome: registered with --force although chrome starts the helper through cmd.exe"),
            std::string::npos)
      << r.out;
  const std::vector<std::string> diagnose = {"diagnose", "--dir", profile.WinPath(), "--browser", "chrome",
                                             "--origin", origin,  "--helper",        helper};
  r = admin(diagnose);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("FAIL chrome: starts the helper through cmd.exe (policy NativeHostsExecutablesLaunchDirectly "
                       "is not set), which cannot start " +
                       helper + ": cmd.exe replaces %PATH% in it"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("=> FAIL manifest: runs: cmd.exe found no program by the helper's path (status 9009) and no "
                       "reply (the browser says \"Native host has exited.\""),
            std::string::npos)
      << r.out;

  const std::string key = "HKCU\\Software\\Policies\\Google\\Chrome";
  auto reg = [](std::vector<std::string> args) {
    return RunHelper({.args = std::move(args), .program = "reg"}, TempDir());
  };
  ASSERT_EQ(reg({"add", key, "/v", "NativeHostsExecutablesLaunchDirectly", "/t", "REG_DWORD", "/d", "1", "/f"}).status,
            0);
  struct Cleanup {
    std::function<void()> undo;
    ~Cleanup() { undo(); }
  } cleanup{[&] { reg({"delete", key, "/f"}); }};
  r = admin(diagnose);
  EXPECT_NE(r.out.find("ok   chrome: starts the helper directly (policy NativeHostsExecutablesLaunchDirectly is true "
                       "in " +
                       key + "), which reaches " + helper + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ok   manifest: runs: answered \"version\""), std::string::npos) << r.out;
}

// Each word reaches the helper as the browser passed it, quoted as the
// browser quotes it (and through cmd.exe as cmd.exe then reads it): a word
// past the two the helper takes is named in its log line on standard
// output, which comes back whatever way it was started.
TEST(BrowsersStart, EveryWordReachesTheHelperWhole) {
  for (const Way way : BrowserWays()) {
    SCOPED_TRACE(WayName(way));
    const std::vector<std::string> args =
        way == Way::Firefox
            ? std::vector<std::string>{"C:\\Zoë Müller & co\\com.tolvane.helper.firefox.json",
                                       "{a0b1c2d3-0000-4000-8000-000000000000}", "e f\\"}
            : std::vector<std::string>{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--parent-window=0",
                                       "a b", "c d\\"};
    TempDir home;
    RunResult r = RunHelper({.args = args, .input = Frame(R"({"query":"version"})"), .way = way}, home);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\terror unexpected " + args.back() + "\n"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tolvane::testing
