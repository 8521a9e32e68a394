// Linux: the per-user and machine-wide manifest directories.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/admin/admin_testing.h"
#include "cmd/admin/admin_testing_posix.h"
#include "cmd/admin/diagnose.h"
#include "cmd/admin/install.h"
#include "internal/browsers/browsers_testing.h"
#include "internal/browsers/places.h"
#include "internal/browsers/policy.h"
#include "internal/browsers/registration.h"
#include "internal/trust/trust.h"
#include "shared/os/paths.h"

namespace tolvane::admin {
using namespace ::tolvane::browsers;
namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::Texts;

using testutil::ScopedEnv;

// Points HOME at a test directory for the test's duration, with no
// XDG_CONFIG_HOME.
class WithHome : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  ScopedEnv xdg_env_{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv chrome_env_{"CHROME_CONFIG_HOME", nullptr};
};

TEST_F(WithHome, EachBrowserHasItsDirectories) {
  const struct Case {
    const char* browser;
    std::string user;
    std::string system;
  } cases[] = {
      {"chrome", home_.path() + "/.config/google-chrome/NativeMessagingHosts/com.tolvane.helper.json",
       "/etc/opt/chrome/native-messaging-hosts/com.tolvane.helper.json"},
      {"chromium", home_.path() + "/.config/chromium/NativeMessagingHosts/com.tolvane.helper.json",
       "/etc/chromium/native-messaging-hosts/com.tolvane.helper.json"},
      {"edge", home_.path() + "/.config/microsoft-edge/NativeMessagingHosts/com.tolvane.helper.json",
       "/etc/opt/edge/native-messaging-hosts/com.tolvane.helper.json"},
      {"firefox", home_.path() + "/.mozilla/native-messaging-hosts/com.tolvane.helper.json",
       "/usr/lib/mozilla/native-messaging-hosts/com.tolvane.helper.json"},
      {"chrome-beta", home_.path() + "/.config/google-chrome-beta/NativeMessagingHosts/com.tolvane.helper.json",
       "/etc/opt/chrome/native-messaging-hosts/com.tolvane.helper.json"},
      {"chrome-dev", home_.path() + "/.config/google-chrome-unstable/NativeMessagingHosts/com.tolvane.helper.json",
       "/etc/opt/chrome/native-messaging-hosts/com.tolvane.helper.json"},
      {"brave", home_.path() + "/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.tolvane.helper.json",
       "/etc/chromium/native-messaging-hosts/com.tolvane.helper.json"},
      {"chrome-for-testing",
       home_.path() + "/.config/google-chrome-for-testing/NativeMessagingHosts/com.tolvane.helper.json",
       "/etc/opt/chrome_for_testing/native-messaging-hosts/com.tolvane.helper.json"},
  };
  ASSERT_EQ(std::size(cases), Browsers().size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    std::string path, err;
    ASSERT_TRUE(ManifestPlace(*FindBrowser(c.browser), Placement{false, "", "/x"}, &path, &err)) << err;
    EXPECT_EQ(path, c.user);
    ASSERT_TRUE(ManifestPlace(*FindBrowser(c.browser), Placement{true, "", "/x"}, &path, &err)) << err;
    EXPECT_EQ(path, c.system);
    ASSERT_TRUE(ManifestPlace(*FindBrowser(c.browser), Placement{true, "/d", "/x"}, &path, &err)) << err;
    EXPECT_EQ(path, "/d/com.tolvane.helper.json");
  }
}

TEST_F(WithHome, TheChromiumFamilyFollowsXdgConfigHome) {
  const struct Case {
    const char* xdg;  // null: unset
    std::string chrome, firefox;
  } cases[] = {
      {"/xdg/conf", "/xdg/conf/google-chrome/NativeMessagingHosts", home_.path() + "/.mozilla/native-messaging-hosts"},
      {"", home_.path() + "/.config/google-chrome/NativeMessagingHosts",
       home_.path() + "/.mozilla/native-messaging-hosts"},
      {"relative/conf", home_.path() + "/.config/google-chrome/NativeMessagingHosts",
       home_.path() + "/.mozilla/native-messaging-hosts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    std::string path, err;
    ASSERT_TRUE(ManifestPlace(*FindBrowser("chrome"), Placement{}, &path, &err)) << err;
    EXPECT_EQ(path, c.chrome + "/com.tolvane.helper.json");
    ASSERT_TRUE(ManifestPlace(*FindBrowser("firefox"), Placement{}, &path, &err)) << err;
    EXPECT_EQ(path, c.firefox + "/com.tolvane.helper.json");
    ASSERT_TRUE(ManifestPlace(*FindBrowser("brave"), Placement{true, "", "/x"}, &path, &err)) << err;
    EXPECT_EQ(path, "/etc/chromium/native-messaging-hosts/com.tolvane.helper.json");
  }
  // Installed and found again there; with XDG_CONFIG_HOME a Chromium-family
  // browser needs no HOME.
  const std::string config = home_.path() + "/elsewhere";
  ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  ScopedEnv home("HOME", nullptr);
  const std::string helper = home_.Write("opt/tolvane-helper", "#!/bin/sh\n");
  InstallOptions o;
  std::string err;
  ASSERT_TRUE(ParseInstallOptions({"--origin", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--browser",
                                   "brave", "--helper", helper},
                                  false, &o, &err))
      << err;
  EXPECT_THAT(Texts(Install(o)),
              ::testing::ElementsAre("ok   brave: wrote " + config +
                                     "/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.tolvane.helper.json"));
  const std::vector<Registration> found = FindRegistrations(*FindBrowser("brave"));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].where, config + "/BraveSoftware/Brave-Browser/NativeMessagingHosts");
}

// Chromium's chrome_paths_linux.cc: CHROME_CONFIG_HOME, when set, before
// XDG_CONFIG_HOME, for the whole family; Firefox reads neither.
TEST_F(WithHome, TheChromiumFamilyFollowsChromeConfigHomeFirst) {
  const struct Case {
    const char* chrome_config;  // null: unset
    const char* xdg;
    std::string chrome, edge, error;
  } cases[] = {
      {"/chrome/conf", "/xdg/conf", "/chrome/conf/google-chrome/NativeMessagingHosts",
       "/chrome/conf/microsoft-edge/NativeMessagingHosts", ""},
      {"/chrome/conf", nullptr, "/chrome/conf/google-chrome/NativeMessagingHosts",
       "/chrome/conf/microsoft-edge/NativeMessagingHosts", ""},
      {nullptr, "/xdg/conf", "/xdg/conf/google-chrome/NativeMessagingHosts",
       "/xdg/conf/microsoft-edge/NativeMessagingHosts", ""},
      // The browser would take these as they are, relative to wherever it
      // was started: no one can register for that.
      {"chrome/conf", "/xdg/conf", "", "",
       "CHROME_CONFIG_HOME (\"chrome/conf\") is not an absolute path, so the browser's place depends on where it is "
       "started (use --dir)"},
      {"", "/xdg/conf", "", "",
       "CHROME_CONFIG_HOME (\"\") is not an absolute path, so the browser's place depends on where it is started "
       "(use --dir)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chrome_config ? c.chrome_config : "(unset)") + " " + (c.xdg ? c.xdg : "(unset)"));
    ScopedEnv chrome_config("CHROME_CONFIG_HOME", c.chrome_config);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    std::string path, err;
    EXPECT_EQ(ManifestPlace(*FindBrowser("chrome"), Placement{}, &path, &err), c.error.empty());
    EXPECT_EQ(err, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(path, c.chrome + "/com.tolvane.helper.json");
    }
    err.clear();
    EXPECT_EQ(ManifestPlace(*FindBrowser("edge"), Placement{}, &path, &err), c.error.empty());
    if (c.error.empty()) {
      EXPECT_EQ(path, c.edge + "/com.tolvane.helper.json");
    }
    ASSERT_TRUE(ManifestPlace(*FindBrowser("firefox"), Placement{}, &path, &err)) << err;
    EXPECT_EQ(path, home_.path() + "/.mozilla/native-messaging-hosts/com.tolvane.helper.json");
  }
  // Found there again by diagnose.
  const std::string config = home_.path() + "/chrome-config";
  ScopedEnv chrome_config("CHROME_CONFIG_HOME", config.c_str());
  home_.Write("chrome-config/chromium/NativeMessagingHosts/com.tolvane.helper.json", "{}");
  const std::vector<Registration> found = FindRegistrations(*FindBrowser("chromium"));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].where, config + "/chromium/NativeMessagingHosts");
}

// Stand-ins for a machine's file system: a tree below a test directory that
// the machine-wide places are looked up in, instead of "/".
class WithRoot : public WithHome {
 protected:
  WithRoot() { SetRootForTesting(root_.path()); }
  ~WithRoot() override { SetRootForTesting(""); }
  std::string Lib() const { return root_.path() + "/usr/lib/mozilla/native-messaging-hosts"; }
  std::string Lib64() const { return root_.path() + "/usr/lib64/mozilla/native-messaging-hosts"; }
  // Fedora's and RHEL's Firefox; Debian's /usr/lib64 holds no firefox.
  void FirefoxInLib64() const { std::filesystem::create_directories(root_.path() + "/usr/lib64/firefox"); }
  void EmptyLib64() const { std::filesystem::create_directories(root_.path() + "/usr/lib64"); }
  static std::string Firefox(const std::string& id) {
    return "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"/opt/tolvane-helper\", "
           "\"type\": \"stdio\", \"allowed_extensions\": [\"" + id + "\"]}";
  }
  std::string Put(const std::string& dir, const std::string& content) const {
    const std::string path = dir + "/com.tolvane.helper.json";
    std::filesystem::create_directories(dir);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  TempDir root_;
};

// Firefox's machine-wide place is the one its build reads: /usr/lib64 for
// the Firefox that lives there, /usr/lib otherwise; diagnose shows both.
TEST_F(WithRoot, FirefoxReadsTheMachineWideDirectoryOfItsBuild) {
  const std::string lib_builds = "Firefox builds other than /usr/lib64/firefox (Mozilla's own)";
  const std::string lib64_builds = "Firefox builds in /usr/lib64 (Fedora's, RHEL's; none here)";
  const struct Case {
    const char* name;
    bool firefox_in_lib64, empty_lib64, in_lib, in_lib64;
    // Each registration found, in order: its directory and for which builds
    // ("" for this machine's Firefox).
    std::vector<std::pair<std::string, std::string>> found;
  } cases[] = {
      {"Debian, registered", false, true, true, false, {{Lib(), ""}}},
      {"Debian, registered in both", false, true, true, true, {{Lib(), ""}, {Lib64(), lib64_builds}}},
      {"Debian, only in /usr/lib64", false, false, false, true, {{Lib64(), lib64_builds}}},
      {"Fedora, registered in both", true, false, true, true, {{Lib64(), ""}, {Lib(), lib_builds}}},
      {"Fedora, only in /usr/lib", true, false, true, false, {{Lib(), lib_builds}}},
      {"Fedora, only in /usr/lib64", true, false, false, true, {{Lib64(), ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_.path() + "/usr");
    if (c.firefox_in_lib64) FirefoxInLib64();
    if (c.empty_lib64) EmptyLib64();
    if (c.in_lib) Put(Lib(), Firefox("a@tolvane.example"));
    if (c.in_lib64) Put(Lib64(), Firefox("a@tolvane.example"));
    std::vector<std::pair<std::string, std::string>> found;
    for (const Registration& r : FindRegistrations(*FindBrowser("firefox"))) {
      found.emplace_back(r.where, r.other_builds);
      EXPECT_EQ(r.manifest, r.where + "/com.tolvane.helper.json");
      EXPECT_FALSE(r.per_user);
    }
    EXPECT_EQ(found, c.found);
  }
  // What diagnose says of Fedora's Firefox with a manifest only where
  // Mozilla's builds look.
  std::filesystem::remove_all(root_.path() + "/usr");
  FirefoxInLib64();
  Put(Lib(), Firefox("a@tolvane.example"));
  DiagnoseOptions o;
  o.browsers = {FindBrowser("firefox")};
  o.helper = root_.path() + "/opt/tolvane-helper";
  std::vector<std::string> registrations;
  for (const Line& l : Diagnose(o)) {
    if (l.subject == "firefox" && (l.detail.starts_with("registered") || l.detail.starts_with("not registered") ||
                                   l.detail.starts_with("uses"))) {
      registrations.push_back(FormatLine(l));
    }
  }
  EXPECT_THAT(registrations,
              ::testing::ElementsAre("-    firefox: registered in " + Lib() + ", which only " + lib_builds +
                                         " read; not checked",
                                     "FAIL firefox: not registered (the browser says \"No such native application "
                                     "com.tolvane.helper\")"));
}

// install --system gives the Firefox in /usr/lib64 its copy of the
// manifest, and uninstall takes it away; elsewhere /usr/lib64 stays as it is.
TEST_F(WithRoot, MachineWideFirefoxGetsACopyWhereItsBuildLooks) {
  const Browser& firefox = *FindBrowser("firefox");
  const Placement system{true, "", "/opt/tolvane-helper"};
  std::string manifest, done, err;
  ASSERT_TRUE(ManifestPlace(firefox, system, &manifest, &err)) << err;
  EXPECT_EQ(manifest, Lib() + "/com.tolvane.helper.json");
  const std::string copy = Lib64() + "/com.tolvane.helper.json";

  // Debian: nothing but the manifest install wrote itself.
  EmptyLib64();
  Put(Lib(), Firefox("a@tolvane.example"));
  ASSERT_TRUE(Register(firefox, system, manifest, &done, &err)) << err;
  EXPECT_EQ(done, "");
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/usr/lib64/mozilla"));

  // Fedora: a copy, mode 0644, kept up to date.
  FirefoxInLib64();
  ASSERT_TRUE(Register(firefox, system, manifest, &done, &err)) << err;
  EXPECT_EQ(done, "wrote " + copy + ", the copy that the Firefox in /usr/lib64/firefox reads");
  EXPECT_EQ(ReadFile(copy), Firefox("a@tolvane.example"));
  EXPECT_EQ(std::filesystem::status(copy).permissions(), std::filesystem::perms(0644));
  ASSERT_TRUE(Register(firefox, system, manifest, &done, &err)) << err;
  EXPECT_EQ(done, "");
  Put(Lib(), Firefox("b@tolvane.example"));
  ASSERT_TRUE(Register(firefox, system, manifest, &done, &err)) << err;
  EXPECT_EQ(done, "updated " + copy + ", the copy that the Firefox in /usr/lib64/firefox reads");
  EXPECT_EQ(ReadFile(copy), Firefox("b@tolvane.example"));
  // Per user, or in a named directory, there is nothing to copy.
  for (const Placement& p : {Placement{false, "", "/opt/tolvane-helper"}, Placement{true, root_.path(), "/x"}}) {
    ASSERT_TRUE(Register(firefox, p, manifest, &done, &err)) << err;
    EXPECT_EQ(done, "");
  }

  // Uninstall names the manifest in /usr/lib for the caller to remove, and
  // removes the copy itself.
  std::string named;
  ASSERT_TRUE(Unregister(firefox, system, &named, &done, &err)) << err;
  EXPECT_EQ(named, manifest);
  EXPECT_EQ(done, "removed " + copy);
  EXPECT_FALSE(std::filesystem::exists(copy));
  ASSERT_TRUE(Unregister(firefox, system, &named, &done, &err)) << err;
  EXPECT_EQ(done, "");

  // A file there that is not ours is neither replaced nor removed.
  Put(Lib64(), "{\"name\": \"org.example.other\"}");
  EXPECT_FALSE(Register(firefox, system, manifest, &done, &err));
  EXPECT_EQ(err, copy + " (read by the Firefox in /usr/lib64/firefox) exists and is not a manifest of "
                        "com.tolvane.helper; left alone (remove it, then install again)");
  ASSERT_TRUE(Unregister(firefox, system, &named, &done, &err)) << err;
  EXPECT_EQ(done, "");
  EXPECT_EQ(ReadFile(copy), "{\"name\": \"org.example.other\"}");
}

TEST_F(WithHome, NoPerUserPlaceWithoutAHome) {
  ScopedEnv home("HOME", nullptr);
  std::string path, err;
  EXPECT_FALSE(ManifestPlace(*FindBrowser("chrome"), Placement{}, &path, &err));
  EXPECT_EQ(err, "HOME is not set, so there is no per-user directory (use --system or --dir)");
}

// Every file and directory below `dir`, relative to it, in order.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    out.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether one of the browser's program files is on this machine.
bool ProgramHere(const Browser& b) {
  std::string_view programs = b.linux_programs;
  while (!programs.empty()) {
    const size_t colon = programs.find(':');
    if (os::FileExists(std::string(programs.substr(0, colon)))) return true;
    programs.remove_prefix(colon == std::string_view::npos ? programs.size() : colon + 1);
  }
  return false;
}

// Per user, only the browsers the account has get a registration, and
// uninstall leaves the home directory as it found it.
TEST_F(WithHome, InstallsPerUserForThePresentBrowsersAndUninstallsAgain) {
  const std::string helper = home_.Write("opt/tolvane-helper", "#!/bin/sh\n");
  std::filesystem::create_directories(home_.PathOf(".config/google-chrome/Default"));
  std::filesystem::create_directories(home_.PathOf(".mozilla"));
  const std::vector<std::string> before = Tree(home_.path());
  InstallOptions o;
  std::string err;
  ASSERT_TRUE(ParseInstallOptions({"--origin", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/",
                                   "--extension-id", "helper@tolvane.example", "--helper", helper},
                                  false, &o, &err))
      << err;
  const std::vector<std::string> lines = Texts(Install(o));
  ASSERT_EQ(lines.size(), Browsers().size()) << ::testing::PrintToString(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Browser& b = Browsers()[i];
    SCOPED_TRACE(b.name);
    const std::string profile = home_.path() + "/" + std::filesystem::path(b.user_dir).parent_path().string();
    const bool present = b.name == std::string("chrome") || b.name == std::string("firefox") || ProgramHere(b);
    if (present) {
      EXPECT_EQ(lines[i], std::string("ok   ") + b.name + ": wrote " + home_.path() + "/" + b.user_dir +
                              "/com.tolvane.helper.json");
      const std::vector<Registration> found = FindRegistrations(b);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].where, home_.path() + "/" + b.user_dir);
      Manifest m;
      ASSERT_TRUE(ParseManifest(ReadFile(found[0].manifest), &m, &err)) << err;
      EXPECT_EQ(m.path, helper);
      EXPECT_EQ(m.has_extensions, b.family == Family::Firefox);
    } else {
      EXPECT_THAT(lines[i], ::testing::StartsWith(std::string("-    ") + b.name +
                                                  ": skipped: not installed for this account (no " + profile));
      EXPECT_THAT(lines[i], ::testing::EndsWith(std::string("); --browser ") + b.name + " registers it anyway"));
      EXPECT_FALSE(os::FileExists(profile));
    }
  }
  ASSERT_TRUE(ParseInstallOptions({}, true, &o, &err)) << err;
  EXPECT_FALSE(AnyFailed(Uninstall(o)));
  for (const Browser& b : Browsers()) EXPECT_TRUE(FindRegistrations(b).empty()) << b.name;
  EXPECT_EQ(Tree(home_.path()), before);

  // Named, a browser the account lacks is registered all the same, and its
  // directories go again with it.
  ASSERT_TRUE(ParseInstallOptions({"--origin", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--browser",
                                   "brave", "--helper", helper},
                                  false, &o, &err))
      << err;
  EXPECT_THAT(Texts(Install(o)), ::testing::ElementsAre("ok   brave: wrote " + home_.path() +
                                                        "/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts/"
                                                        "com.tolvane.helper.json"));
  ASSERT_TRUE(ParseInstallOptions({"--browser", "brave"}, true, &o, &err)) << err;
  EXPECT_FALSE(AnyFailed(Uninstall(o)));
  EXPECT_EQ(Tree(home_.path()), before);
}

// With no browser there, nothing is written, and the command fails.
TEST_F(WithHome, InstallsNothingPerUserWithoutABrowser) {
  const std::string helper = home_.Write("opt/tolvane-helper", "#!/bin/sh\n");
  InstallOptions o;
  std::string err;
  ASSERT_TRUE(ParseInstallOptions({"--origin", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--helper",
                                   helper},
                                  false, &o, &err))
      << err;
  for (const Browser& b : Browsers()) {
    if (b.family == Family::Chromium && ProgramHere(b)) GTEST_SKIP() << b.name << " is installed on this machine";
  }
  const std::vector<Line> lines = Install(o);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(FormatLine(lines.back()),
            "FAIL browsers: none of them is installed for this account, so nothing was registered");
  EXPECT_EQ(Tree(home_.path()), std::vector<std::string>({"opt", "opt/tolvane-helper"}));
}

TEST(PosixHosts, BrowsersWantAnAbsoluteHelperPath) {
  std::string resolved, err;
  EXPECT_TRUE(ResolveHelperPath("/d/m.json", "/opt/h", &resolved, &err));
  EXPECT_EQ(resolved, "/opt/h");
  EXPECT_FALSE(ResolveHelperPath("/d/m.json", "h", &resolved, &err));
  EXPECT_EQ(err, "\"h\" is not an absolute path, which browsers on Linux require");
}


std::string ManifestFor(const std::string& helper) {
  return "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"" + helper +
         "\", \"type\": \"stdio\", \"allowed_origins\": [\"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"]}";
}

// A helper that anyone could have replaced is reported and never started.
TEST(CheckManifest, DoesNotRunAHelperOthersCanChange) {
  TempDir tmp;
  const std::string marker = tmp.PathOf("ran");
  const std::string helper = tmp.Write("helper", "#!/bin/sh\ntouch " + marker + "\n");
  std::filesystem::permissions(helper, std::filesystem::perms(0777));
  const std::string path =
      tmp.Write("m.json", ManifestFor(helper));
  const std::vector<Line> lines = CheckManifest("m", path, Family::Chromium);
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(Texts(lines));
  EXPECT_EQ(FormatLine(lines[4]), "FAIL m: path " + helper + " is not safe: " + helper +
                                      " (mode 0777) can be changed by every account");
  EXPECT_EQ(FormatLine(lines[5]), "FAIL m: runs: not run, because it is not safe");
  EXPECT_EQ(lines[5].follows, lines[4].key);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// What diagnose learns about a file: who can read it, who can change it.
TEST(InspectFile, TellsWhoCanReadAndChangeAFile) {
  TempDir tmp;
  namespace fs = std::filesystem;
  const std::string file = tmp.Write("d/f", "x");
  const std::string dir = tmp.PathOf("d");
  const struct Case {
    const char* name;
    fs::perms file_mode, dir_mode;
    std::string open, closed;
  } cases[] = {
      {"private to root and readable", fs::perms(0644), fs::perms(0755), "", ""},
      {"world-writable file", fs::perms(0666), fs::perms(0755), file + " (mode 0666) can be changed by every account", ""},
      {"world-writable directory", fs::perms(0644), fs::perms(0777), dir + " (mode 0777) can be changed by every account",
       ""},
      // As /tmp: a sticky directory lets nobody else rename our file.
      {"sticky directory", fs::perms(0644), fs::perms(01777), "", ""},
      {"umask 077", fs::perms(0600), fs::perms(0700), "", file + " (mode 0600, uid 0) cannot be read by other accounts"},
      {"closed directory", fs::perms(0644), fs::perms(0700), "",
       dir + " (mode 0700, uid 0) cannot be searched by other accounts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(file, c.file_mode);
    fs::permissions(dir, c.dir_mode);
    const trust::FileAccess a = trust::InspectFile(file);
    EXPECT_EQ(a.state, trust::FileAccess::State::Present);
    EXPECT_EQ(a.open_to_others, c.open);
    if (::geteuid() == 0) {
      EXPECT_EQ(a.closed_to_others, c.closed);
    }
  }
  EXPECT_EQ(trust::InspectFile(tmp.PathOf("d/none")).state, trust::FileAccess::State::Missing);
  // A program every account starts: read and run by them, its directories
  // searched.
  const struct RunCase {
    fs::perms file_mode, dir_mode;
    std::string closed;
  } run_cases[] = {
      {fs::perms(0755), fs::perms(0755), ""},
      {fs::perms(0700), fs::perms(0755), file + " (mode 0700, uid 0) cannot be run by other accounts"},
      {fs::perms(0744), fs::perms(0755), file + " (mode 0744, uid 0) cannot be run by other accounts"},
      {fs::perms(0711), fs::perms(0755), ""},
      {fs::perms(0755), fs::perms(0700), dir + " (mode 0700, uid 0) cannot be searched by other accounts"},
  };
  // A script is read by its interpreter, as the account that starts it.
  const std::string script = tmp.Write("d/s", "#!/bin/sh\n");
  fs::permissions(script, fs::perms(0711));
  if (::geteuid() == 0) {
    EXPECT_EQ(trust::InspectFile(script, trust::Use::Run).closed_to_others,
              script + " (mode 0711, uid 0) cannot be read and run by other accounts");
  }
  for (const RunCase& c : run_cases) {
    SCOPED_TRACE(c.closed);
    fs::permissions(file, c.file_mode);
    fs::permissions(dir, c.dir_mode);
    if (::geteuid() == 0) {
      EXPECT_EQ(trust::InspectFile(file, trust::Use::Run).closed_to_others, c.closed);
    }
  }
  fs::permissions(file, fs::perms(0644));
  if (::geteuid() == 0) {
    // Someone else's file: diagnose run as root must not start it.
    fs::permissions(dir, fs::perms(0755));
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(trust::InspectFile(file).foreign_owner, file + " belongs to uid 65534");
  }
}

}  // namespace
}  // namespace tolvane::admin
