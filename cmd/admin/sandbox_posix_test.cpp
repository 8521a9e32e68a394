// Linux: snaps and Flatpaks of the browsers as diagnose reports them, each
// case a tree of files standing in for snapd, Flatpak, the desktop portal
// and the permission store under a stand-in root and HOME.
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/admin/admin_testing.h"
#include "cmd/admin/admin_testing_posix.h"
#include "cmd/admin/diagnose.h"
#include "internal/browsers/browsers_testing.h"
#include "internal/browsers/sandbox.h"

namespace tolvane::admin {
using namespace ::tolvane::browsers;
namespace {

using namespace std::string_literals;
using testutil::TempDir;

using testutil::ScopedEnv;

// A directory that stands in for "/" until the end of the scope.
struct ScopedRoot {
  explicit ScopedRoot(const std::string& root) { SetRootForTesting(root); }
  ~ScopedRoot() { SetRootForTesting(""); }
};

// The permission store's file as the portal leaves it, reduced to the
// strings that matter: the key and the application's answers.
std::string Store(const std::string& answers) {
  return "GVariant\0\0\0\0"s + "com.tolvane.helper\0"s + "\0\0\0\0"s + answers + "\x04"s;
}

const std::string kPortal = "/usr/libexec/xdg-desktop-portal";
const std::string kPortalBytes = "\x7f" "ELF...org.freedesktop.portal.Settings\0org.freedesktop.portal.WebExtensions\0"s;
const std::string kStore = "home/.local/share/flatpak/db/webextensions";
const std::string kProxy = "/usr/share/dbus-1/services/org.freedesktop.NativeMessagingProxy.service";

TEST(Sandbox, DiagnoseSaysWhatEachSandboxedBrowserDoes) {
  const std::string set_yes = "flatpak permission-set webextensions com.tolvane.helper snap.firefox yes";
  const std::string gdbus_yes =
      "gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
      "/org/freedesktop/impl/portal/PermissionStore --method org.freedesktop.impl.portal.PermissionStore.SetPermission "
      "webextensions true com.tolvane.helper snap.firefox \"['yes']\"";
  const struct Case {
    const char* name;
    const char* browser;
    std::vector<std::pair<std::string, std::string>> files;  // below the root; "home/..." is HOME
    std::vector<std::string> expected;                       // "<mark> <id>: <detail start>" and "fix: ..."
  } cases[] = {
      {"packaged only", "firefox", {{"/usr/bin/firefox", ""}}, {}},
      {"snap firefox, portal, never asked", "firefox",
       {{"/snap/bin/firefox", ""}, {kPortal, kPortalBytes}},
       {"ok firefox.sandbox.snap: snap firefox (<root>/snap/bin/firefox) starts the host outside its sandbox "
        "through the desktop portal's WebExtensions support (<root>" + kPortal + ")",
        "info firefox.sandbox.snap.permission: no answer yet in the permission store's \"webextensions\" entry "
        "for com.tolvane.helper and snap.firefox: the portal asks the user the first time the extension starts "
        "the host; answered no, it refuses until allowed with: " + gdbus_yes}},
      {"snap firefox, denied, flatpak installed", "firefox",
       {{"/var/lib/snapd/snap/bin/firefox", ""},
        {"/usr/share/dbus-1/interfaces/org.freedesktop.portal.WebExtensions.xml", "<node/>"},
        {"/usr/bin/flatpak", ""},
        {kStore, Store("snap.firefox\0no\0"s)}},
       {"ok firefox.sandbox.snap: snap firefox (<root>/var/lib/snapd/snap/bin/firefox)",
        "fail firefox.sandbox.snap.permission: the permission store's \"webextensions\" entry for "
        "com.tolvane.helper and snap.firefox says no (<root>/" + kStore + "): the portal refuses",
        "fix: " + set_yes}},
      {"snap firefox, allowed", "firefox",
       {{"/snap/bin/firefox", ""}, {kPortal, kPortalBytes}, {kStore, Store("snap.firefox\0yes\0"s)}},
       {"ok firefox.sandbox.snap:",
        "ok firefox.sandbox.snap.permission: the permission store's \"webextensions\" entry for "
        "com.tolvane.helper and snap.firefox says yes"}},
      {"snap firefox, another host's entry", "firefox",
       {{"/snap/bin/firefox", ""}, {kPortal, kPortalBytes}, {kStore, "org.example.other\0snap.firefox\0no\0"s}},
       {"ok firefox.sandbox.snap:", "info firefox.sandbox.snap.permission: no answer yet"}},
      {"snap firefox, the store holds both answers", "firefox",
       {{"/snap/bin/firefox", ""}, {kPortal, kPortalBytes},
        {kStore, Store("snap.firefox\0yes\0"s) + "org.example.other\0snap.firefox\0no\0"s}},
       {"ok firefox.sandbox.snap:", "warn firefox.sandbox.snap.permission: cannot tell from <root>/" + kStore}},
      {"snap firefox, portal without WebExtensions", "firefox",
       {{"/snap/bin/firefox", ""}, {kPortal, "\x7f" "ELF...org.freedesktop.portal.Settings\0"s}},
       {"fail firefox.sandbox.snap: snap firefox (<root>/snap/bin/firefox) starts hosts only through the desktop "
        "portal's WebExtensions support, and no xdg-desktop-portal here has it: it cannot start the host"}},
      {"snap chromium", "chromium",
       {{"/snap/bin/chromium", ""}, {kPortal, kPortalBytes}},
       {"fail chromium.sandbox.snap: snap chromium (<root>/snap/bin/chromium) cannot start the host",
        "fix: use a chromium installed from a package rather than the snap"}},
      {"snap brave beside a packaged one", "brave",
       {{"/usr/bin/brave-browser", ""}, {"/var/lib/snapd/snap/bin/brave", ""}},
       {"fail brave.sandbox.snap: snap brave (<root>/var/lib/snapd/snap/bin/brave) cannot start the host"}},
      {"flatpak chromium run by this account", "chromium",
       {{"home/.var/app/org.chromium.Chromium/config", ""}, {kProxy, ""}},
       {"fail chromium.sandbox.flatpak: Flatpak org.chromium.Chromium (<root>/home/.var/app/org.chromium.Chromium) "
        "sees only its own ~/.var/app/org.chromium.Chromium tree and cannot start the host outside its sandbox",
        "fix: use a chromium installed from a package rather than the Flatpak"}},
      {"flatpak firefox without the proxy", "firefox",
       {{"/var/lib/flatpak/app/org.mozilla.firefox/current", ""}},
       {"fail firefox.sandbox.flatpak: Flatpak org.mozilla.firefox (<root>/var/lib/flatpak/app/org.mozilla.firefox) "
        "sees only its own ~/.var/app/org.mozilla.firefox tree and cannot start the host outside its sandbox (the "
        "native-messaging proxy, xdg-native-messaging-proxy, is not installed)",
        "fix: install xdg-native-messaging-proxy"}},
      {"flatpak firefox with the proxy", "firefox",
       {{"home/.local/share/flatpak/app/org.mozilla.firefox/current", ""}, {kProxy, ""}},
       {"ok firefox.sandbox.flatpak: Flatpak org.mozilla.firefox (<root>/home/.local/share/flatpak/app/"
        "org.mozilla.firefox) starts the host through the native-messaging proxy (<root>" + kProxy + ")"}},
      {"flatpak edge", "edge",
       {{"/var/lib/flatpak/app/com.microsoft.Edge/current", ""}},
       {"fail edge.sandbox.flatpak: Flatpak com.microsoft.Edge"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ScopedRoot root_as_slash(root.path());
    ScopedEnv home_env("HOME", root.PathOf("home").c_str());
    ScopedEnv data_env("XDG_DATA_HOME", nullptr);
    for (const auto& [path, content] : c.files) {
      root.Write(path[0] == '/' ? path.substr(1) : path, content);
    }
    DiagnoseOptions o;
    o.browsers = {FindBrowser(c.browser)};
    o.helper = root.PathOf("no-helper");
    o.per_user = true;  // run as root, the store is read only when asked
    std::vector<std::string> got;
    for (const Line& l : Diagnose(o)) {
      if (l.check.rfind("sandbox", 0) != 0) continue;
      const char* mark = l.mark == Mark::Ok ? "ok" : l.mark == Mark::Fail ? "fail" : l.mark == Mark::Warn ? "warn" : "info";
      got.push_back(std::string(mark) + " " + l.subject + "." + l.check + ": " + l.detail);
      if (!l.fix.empty()) got.push_back("fix: " + l.fix);
    }
    std::vector<std::string> want;
    for (std::string e : c.expected) {
      for (size_t at; (at = e.find("<root>")) != std::string::npos;) e.replace(at, 6, root.path());
      want.push_back(e);
    }
    // Each expected line begins one line of the report, in order.
    size_t next = 0;
    for (const std::string& w : want) {
      while (next < got.size() && got[next].rfind(w, 0) != 0) ++next;
      EXPECT_LT(next, got.size()) << "missing: " << w << "\nin:\n" << ::testing::PrintToString(got);
    }
    if (want.empty()) {
      EXPECT_THAT(got, ::testing::IsEmpty());
    }
  }
}

// Run as root, the store read would be root's, not the user's who runs
// Firefox: it is left alone unless --per-user asks for this account's.
TEST(Sandbox, AsRootThePermissionIsLeftToEachAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir root;
  ScopedRoot root_as_slash(root.path());
  ScopedEnv home_env("HOME", root.PathOf("home").c_str());
  root.Write("snap/bin/firefox", "");
  root.Write(kPortal.substr(1), kPortalBytes);
  root.Write(kStore, Store("snap.firefox\0no\0"s));
  DiagnoseOptions o;
  o.browsers = {FindBrowser("firefox")};
  o.helper = root.PathOf("no-helper");
  std::vector<std::string> got;
  for (const Line& l : Diagnose(o)) {
    if (l.check == "sandbox.snap.permission") got.push_back(FormatLine(l));
  }
  EXPECT_THAT(got, ::testing::ElementsAre(::testing::HasSubstr(
                       "is each account's own: not read as uid 0 (--per-user reads this account's); as the user, "
                       "this allows it: gdbus call")));
}

// HOME or XDG_DATA_HOME naming another account's directory (root under
// sudo -E keeps the caller's) is that account's: its store is never read,
// --per-user or not.
TEST(Sandbox, AnotherAccountsStoreIsNeverRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  for (const char* variable : {"HOME", "XDG_DATA_HOME"}) {
    SCOPED_TRACE(variable);
    TempDir root;
    ScopedRoot root_as_slash(root.path());
    root.Write("snap/bin/firefox", "");
    root.Write(kPortal.substr(1), kPortalBytes);
    root.Write(kStore, Store("snap.firefox\0yes\0"s));
    const std::string home = root.PathOf("home");
    const std::string data = root.PathOf("home/.local/share");
    ASSERT_EQ(::chown(std::string(variable) == "HOME" ? home.c_str() : data.c_str(), 1000, 1000), 0);
    ScopedEnv home_env("HOME", home.c_str());
    ScopedEnv data_env("XDG_DATA_HOME", std::string(variable) == "HOME" ? nullptr : data.c_str());
    DiagnoseOptions o;
    o.browsers = {FindBrowser("firefox")};
    o.helper = root.PathOf("no-helper");
    o.per_user = true;
    for (const Line& l : Diagnose(o)) {
      EXPECT_EQ(l.detail.find("says yes"), std::string::npos) << FormatLine(l);
      EXPECT_EQ(l.detail.find(root.PathOf(kStore)), std::string::npos) << FormatLine(l);
    }
  }
}

}  // namespace
}  // namespace tolvane::admin
