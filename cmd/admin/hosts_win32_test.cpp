// Windows: registrations in HKCU, read back through the registry itself.
#include <filesystem>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/admin/admin_testing.h"
#include "cmd/admin/diagnose.h"
#include "cmd/admin/install.h"
#include "internal/browsers/places.h"
#include "internal/browsers/policy.h"
#include "internal/browsers/registration.h"
#include "internal/trust/trust.h"
#include "shared/os/paths.h"
#include "shared/os/win32.h"

namespace tolvane::admin {
using namespace ::tolvane::browsers;
namespace {

using testutil::TempDir;
using testutil::Texts;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::wstring KeyOf(const char* browser) {
  return os::Widen(std::string(FindBrowser(browser)->registry_key()) +
                         "\\NativeMessagingHosts\\com.tolvane.helper");
}

// The key's default value in the 64-bit view; false when the key is missing.
bool ReadKey(const char* browser, std::string* value) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, KeyOf(browser).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  wchar_t data[1024] = {};
  DWORD size = sizeof data - sizeof(wchar_t), type = 0;
  const LSTATUS rc = ::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  ::RegCloseKey(key);
  *value = rc == ERROR_SUCCESS && type == REG_SZ ? os::Narrow(data) : "<no string value>";
  return true;
}

// Each test starts and ends with none of our keys in the test prefix's HKCU.
class HKCUInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    Clean();
    // Every browser present for this account: its profile folder exists.
    for (const char* var : {"LOCALAPPDATA", "APPDATA"}) {
      wchar_t old[1024];
      const DWORD n = ::GetEnvironmentVariableW(os::Widen(var).c_str(), old, 1024);
      saved_env_.push_back({var, n > 0 && n < 1024 ? std::optional<std::wstring>(old) : std::nullopt});
      ::SetEnvironmentVariableW(os::Widen(var).c_str(), os::Widen(tmp_.PathOf(var)).c_str());
    }
    for (const char* profile : {"LOCALAPPDATA/Google/Chrome/User Data", "LOCALAPPDATA/Google/Chrome Beta/User Data",
                                "LOCALAPPDATA/Google/Chrome Dev/User Data", "LOCALAPPDATA/Chromium/User Data",
                                "LOCALAPPDATA/Microsoft/Edge/User Data",
                                "LOCALAPPDATA/BraveSoftware/Brave-Browser/User Data", "APPDATA/Mozilla/Firefox"}) {
      tmp_.Write(std::string(profile) + "/x", "");
    }
    helper_ = tmp_.Write("bin/tolvane-helper.exe", "MZ");
    chromium_manifest_ = tmp_.PathOf("bin/com.tolvane.helper.json");
    firefox_manifest_ = tmp_.PathOf("bin/com.tolvane.helper.firefox.json");
  }
  void TearDown() override {
    Clean();
    for (const auto& [var, value] : saved_env_) {
      ::SetEnvironmentVariableW(os::Widen(var).c_str(), value ? value->c_str() : nullptr);
    }
  }
  // Our keys, and the keys above them while they are empty, as a fresh
  // account has none of them.
  static void Clean() {
    for (const Browser& b : Browsers()) {
      std::wstring key = KeyOf(b.name);
      ::RegDeleteKeyExW(HKEY_CURRENT_USER, key.c_str(), KEY_WOW64_64KEY, 0);
      for (key = key.substr(0, key.find_last_of(L'\\')); key.find(L'\\') != std::wstring::npos && Empty(key);
           key = key.substr(0, key.find_last_of(L'\\'))) {
        ::RegDeleteKeyExW(HKEY_CURRENT_USER, key.c_str(), KEY_WOW64_64KEY, 0);
      }
    }
  }
  static bool Empty(const std::wstring& subkey) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
      return false;
    }
    DWORD subkeys = 1, values = 1;
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                       nullptr);
    ::RegCloseKey(key);
    return subkeys == 0 && values == 0;
  }
  static bool Exists(const std::string& subkey) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, os::Widen(subkey).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
      return false;
    }
    ::RegCloseKey(key);
    return true;
  }
  // The report without the lines on the keys install made above ours,
  // which depend on what the account had before.
  static std::vector<std::string> WithoutMadeKeys(const std::vector<Line>& lines) {
    std::vector<std::string> out = Texts(lines);
    std::erase_if(out, [](const std::string& l) { return l.ends_with(", which install made"); });
    return out;
  }
  InstallOptions Options(std::vector<std::string> args, bool uninstall) {
    args.push_back("--helper");
    args.push_back(helper_);
    InstallOptions o;
    std::string err;
    EXPECT_TRUE(ParseInstallOptions(args, uninstall, &o, &err)) << err;
    return o;
  }

  TempDir tmp_;
  std::string helper_, chromium_manifest_, firefox_manifest_;
  std::vector<std::pair<const char*, std::optional<std::wstring>>> saved_env_;
};

const std::vector<std::string> kCallers = {"--origin", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/",
                                           "--extension-id", "helper@tolvane.example"};

TEST_F(HKCUInstall, WritesManifestsBesideTheHelperAndTheKeys) {
  EXPECT_THAT(
      Texts(Install(Options(kCallers, false))),
      ElementsAre("ok   chrome: wrote " + chromium_manifest_,
                  "ok   chrome: registered HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.tolvane.helper",
                  "ok   chromium: " + chromium_manifest_ + " is up to date",
                  "ok   chromium: registered HKCU\\Software\\Chromium\\NativeMessagingHosts\\com.tolvane.helper",
                  "ok   edge: " + chromium_manifest_ + " is up to date",
                  "ok   edge: registered HKCU\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.tolvane.helper",
                  "ok   firefox: wrote " + firefox_manifest_,
                  "ok   firefox: registered HKCU\\Software\\Mozilla\\NativeMessagingHosts\\com.tolvane.helper",
                  // Chrome's channels and Brave read keys written above.
                  "ok   chrome-beta: " + chromium_manifest_ + " is up to date",
                  "ok   chrome-dev: " + chromium_manifest_ + " is up to date",
                  "ok   brave: " + chromium_manifest_ + " is up to date",
                  // Chrome for Testing is unpacked, never installed: only
                  // its profile shows it, and this account has none.
                  "-    chrome-for-testing: skipped: not installed for this account (no " +
                      tmp_.PathOf("LOCALAPPDATA") +
                      "\\Google\\Chrome for Testing\\User Data); --browser chrome-for-testing registers it anyway"));
  const struct {
    const char* browser;
    std::string manifest;
  } expected[] = {{"chrome", chromium_manifest_},
                  {"chromium", chromium_manifest_},
                  {"edge", chromium_manifest_},
                  {"firefox", firefox_manifest_},
                  {"chrome-beta", chromium_manifest_},
                  {"chrome-dev", chromium_manifest_},
                  {"brave", chromium_manifest_},
                  {"chrome-for-testing", chromium_manifest_}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.browser);
    std::string value;
    ASSERT_TRUE(ReadKey(e.browser, &value));
    EXPECT_EQ(value, e.manifest);
    // The browser's own key comes first; Edge, Chromium and Brave then
    // also read the keys written for the others.
    const std::vector<Registration> found = FindRegistrations(*FindBrowser(e.browser));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].where, "HKCU\\" + os::Narrow(KeyOf(e.browser)));
    for (const Registration& r : found) EXPECT_EQ(r.manifest, e.manifest) << r.where;
  }
  // Again: nothing to change, so no key is written.
  EXPECT_THAT(Texts(Install(Options(kCallers, false))),
              ElementsAre("ok   chrome: " + chromium_manifest_ + " is up to date",
                          "ok   chromium: " + chromium_manifest_ + " is up to date",
                          "ok   edge: " + chromium_manifest_ + " is up to date",
                          "ok   firefox: " + firefox_manifest_ + " is up to date",
                          "ok   chrome-beta: " + chromium_manifest_ + " is up to date",
                          "ok   chrome-dev: " + chromium_manifest_ + " is up to date",
                          "ok   brave: " + chromium_manifest_ + " is up to date",
                          ::testing::StartsWith("-    chrome-for-testing: skipped: not installed")));
}

TEST_F(HKCUInstall, UninstallKeepsAManifestThatAnotherBrowserStillUses) {
  Install(Options(kCallers, false));
  const std::string chrome_key = "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.tolvane.helper";
  const std::string chromium_key = "HKCU\\Software\\Chromium\\NativeMessagingHosts\\com.tolvane.helper";
  // Chrome's channels read one key: it goes only with all of them.
  EXPECT_THAT(WithoutMadeKeys(Uninstall(Options({"--browser", "chrome"}, true))),
              ElementsAre("FAIL chrome: kept " + chrome_key +
                          ": chrome-beta, chrome-dev and chrome-for-testing read it too and would lose their registration"));
  std::string value;
  EXPECT_TRUE(ReadKey("chrome", &value));
  EXPECT_THAT(
      WithoutMadeKeys(Uninstall(Options({"--browser", "chrome", "--browser", "chrome-beta", "--browser", "chrome-dev",
                                       "--browser", "chrome-for-testing"},
                                      true))),
      ElementsAre("ok   chrome: removed " + chrome_key +
                      ", the registration of chrome, chrome-beta, chrome-dev and chrome-for-testing",
                  "-    chrome: kept " + chromium_manifest_ + ": another registration still names it",
                  "-    chrome-beta: its registration went with chrome's",
                  "-    chrome-dev: its registration went with chrome's",
                  "-    chrome-for-testing: its registration went with chrome's"));
  EXPECT_FALSE(ReadKey("chrome", &value));
  EXPECT_TRUE(ReadKey("edge", &value));
  EXPECT_TRUE(os::FileExists(chromium_manifest_));

  EXPECT_THAT(
      WithoutMadeKeys(Uninstall(Options({}, true))),
      ElementsAre("-    chrome: nothing installed",
                  "ok   chromium: removed " + chromium_key + ", the registration of chromium and brave",
                  "ok   chromium: removed " + chromium_manifest_,
                  "ok   edge: removed HKCU\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.tolvane.helper",
                  "ok   firefox: removed HKCU\\Software\\Mozilla\\NativeMessagingHosts\\com.tolvane.helper",
                  "ok   firefox: removed " + firefox_manifest_, "-    chrome-beta: nothing installed",
                  "-    chrome-dev: nothing installed", "-    brave: its registration went with chromium's",
                  "-    chrome-for-testing: nothing installed"));
  for (const Browser& b : Browsers()) EXPECT_FALSE(ReadKey(b.name, &value)) << b.name;
  // The keys install made on the way went with ours.
  for (const Browser& b : Browsers()) {
    EXPECT_FALSE(Exists(std::string(b.registry_key()) + "\\NativeMessagingHosts")) << b.name;
  }
  EXPECT_FALSE(Exists("Software\\Google"));
  EXPECT_FALSE(os::FileExists(chromium_manifest_));
  EXPECT_FALSE(os::FileExists(firefox_manifest_));
  EXPECT_TRUE(os::FileExists(helper_));
}

// With no browser there at all, nothing is registered, and install fails.
TEST_F(HKCUInstall, RegistersNothingWithoutABrowser) {
  std::filesystem::remove_all(tmp_.PathOf("LOCALAPPDATA"));
  std::filesystem::remove_all(tmp_.PathOf("APPDATA"));
  const std::vector<Line> lines = Install(Options(kCallers, false));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(FormatLine(lines.back()),
            "FAIL browsers: none of them is installed for this account, so nothing was registered");
  EXPECT_EQ(lines.size(), Browsers().size() + 1);
  std::string value;
  for (const Browser& b : Browsers()) EXPECT_FALSE(ReadKey(b.name, &value)) << b.name;
  EXPECT_FALSE(os::FileExists(chromium_manifest_));
}

// Per user, a browser without its profile folder or program is left out
// unless named.
TEST_F(HKCUInstall, RegistersOnlyThePresentBrowsersUnlessNamed) {
  std::filesystem::remove_all(tmp_.PathOf("LOCALAPPDATA/Microsoft"));
  const std::vector<std::string> lines = Texts(Install(Options(kCallers, false)));
  ASSERT_EQ(lines.size(), 11u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[4], ::testing::StartsWith("-    edge: skipped: not installed for this account (no " +
                                              tmp_.PathOf("LOCALAPPDATA") + "\\Microsoft\\Edge\\User Data, no "));
  std::string value;
  EXPECT_FALSE(ReadKey("edge", &value));
  EXPECT_THAT(Texts(Install(Options({"--origin", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--browser",
                                     "edge"},
                                    false))),
              ElementsAre("ok   edge: " + chromium_manifest_ + " is up to date",
                          "ok   edge: registered HKCU\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.tolvane.helper"));
  EXPECT_TRUE(ReadKey("edge", &value));
}

TEST_F(HKCUInstall, FindsAKeyWithoutAManifestPath) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, KeyOf("edge").c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
  const std::vector<Registration> found = FindRegistrations(*FindBrowser("edge"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].problem, "the key has no manifest path as its default value");
}

// A standard user's own key may hold any text; listed under --all-users, it
// stays on its line and prints no fix of its own.
TEST_F(HKCUInstall, ListsEveryAccountsValueOnItsOwnLine) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, KeyOf("chrome").c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring value = L"C:\\x.json\r\n       fix: icacls C:\\Windows\\System32 /grant *S-1-1-0:F\x1b[2J\x202e";
  ASSERT_EQ(::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
  // Checked as this account's own registration (the account check leaves
  // the caller's to --per-user), the value is shown where it is named.
  DiagnoseOptions o;
  o.browsers = {FindBrowser("chrome")};
  o.helper = helper_;
  o.all_users = true;
  o.per_user = true;
  const std::string report = FormatReport(Diagnose(o));
  std::vector<std::string> listed;
  for (size_t start = 0, nl; (nl = report.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = report.substr(start, nl - start);
    EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("       fix: icacls C:\\Windows")) << report;
    if (line.find("C:\\x.json\\x0d\\x0a") != std::string::npos) listed.push_back(line);
  }
  ASSERT_FALSE(listed.empty()) << report;
  EXPECT_NE(listed[0].find("C:\\x.json\\x0d\\x0a       fix: icacls C:\\Windows\\System32 /grant *S-1-1-0:F\\x1b[2J"
                           "\\u202e"),
            std::string::npos)
      << report;
}

TEST(WindowsHosts, FindsRegistrationsInBothViewsOfHKLM) {
  // What a 32-bit installer would have written: only the 32-bit view has it.
  const std::wstring subkey = KeyOf("chromium");
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t value[] = L"C:\\x86\\com.tolvane.helper.json";
  ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
  ::RegCloseKey(key);
  const std::vector<Registration> found = FindRegistrations(*FindBrowser("chromium"));
  ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), KEY_WOW64_32KEY, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].where, "HKLM\\Software\\Chromium\\NativeMessagingHosts\\com.tolvane.helper (32-bit view)");
  EXPECT_EQ(found[0].manifest, "C:\\x86\\com.tolvane.helper.json");
  EXPECT_EQ(found[0].problem, "");
}

// Every place where a browser on Windows may find our host: each browser's
// key in HKCU (one key in both views) and in both views of HKLM. Each test
// starts and ends with none of them in the test prefix.
class EveryKeyAndView : public ::testing::Test {
 protected:
  struct Place {
    HKEY root;
    REGSAM view;
    std::string key;    // below the browser's key
    std::string where;  // as FindRegistrations names it
  };
  static std::vector<Place> Places() {
    const struct {
      HKEY root;
      REGSAM view;
      const char* root_name;
      const char* suffix;
    } views[] = {{HKEY_CURRENT_USER, KEY_WOW64_64KEY, "HKCU\\", ""},
                 {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "HKLM\\", " (32-bit view)"},
                 {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "HKLM\\", " (64-bit view)"}};
    std::vector<Place> places;
    for (const auto& v : views) {
      for (const char* browser_key :
           {"Software\\Microsoft\\Edge", "Software\\Chromium", "Software\\Google\\Chrome", "Software\\Mozilla"}) {
        const std::string key = std::string(browser_key) + "\\NativeMessagingHosts\\com.tolvane.helper";
        places.push_back({v.root, v.view, key, v.root_name + key + v.suffix});
      }
    }
    return places;
  }
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    for (const Place& p : Places()) ::RegDeleteKeyExW(p.root, os::Widen(p.key).c_str(), p.view, 0);
  }
  // The manifest a place names: one of its own, so that a registration
  // read from the wrong key or view shows.
  static std::string ManifestOf(const std::string& where) { return "C:\\manifests\\" + where + ".json"; }
  static void Put(const std::string& where, const std::string& manifest) {
    for (const Place& p : Places()) {
      if (p.where != where) continue;
      HKEY key = nullptr;
      ASSERT_EQ(::RegCreateKeyExW(p.root, os::Widen(p.key).c_str(), 0, nullptr, 0, KEY_SET_VALUE | p.view, nullptr,
                                  &key, nullptr),
                ERROR_SUCCESS)
          << where;
      const std::wstring value = os::Widen(manifest);
      ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
      ::RegCloseKey(key);
      return;
    }
    FAIL() << "no place " << where;
  }
};

// With a registration in every key and view, each browser lists those it
// reads in the order it reads them: the first is the one it uses.
TEST_F(EveryKeyAndView, EachBrowserReadsItsKeysInItsOrder) {
  for (const Place& p : Places()) Put(p.where, ManifestOf(p.where));
  const std::string cu = "HKCU\\Software\\", lm = "HKLM\\Software\\", host = "\\NativeMessagingHosts\\com.tolvane.helper";
  const std::string x86 = host + " (32-bit view)", x64 = host + " (64-bit view)";
  const struct Case {
    const char* browser;
    std::vector<std::string> order;
  } cases[] = {
      // Edge's documentation: HKCU before HKLM, the 32-bit view before the
      // 64-bit one, and in each Edge's key, then Chromium's, then Chrome's.
      {"edge",
       {cu + "Microsoft\\Edge" + host, cu + "Chromium" + host, cu + "Google\\Chrome" + host,
        lm + "Microsoft\\Edge" + x86, lm + "Chromium" + x86, lm + "Google\\Chrome" + x86, lm + "Microsoft\\Edge" + x64,
        lm + "Chromium" + x64, lm + "Google\\Chrome" + x64}},
      // Chromium's source: Google Chrome reads its own key only; a Chromium
      // build, Brave among them, Chromium's and then Chrome's.
      {"chrome", {cu + "Google\\Chrome" + host, lm + "Google\\Chrome" + x86, lm + "Google\\Chrome" + x64}},
      {"chrome-beta", {cu + "Google\\Chrome" + host, lm + "Google\\Chrome" + x86, lm + "Google\\Chrome" + x64}},
      {"chromium",
       {cu + "Chromium" + host, cu + "Google\\Chrome" + host, lm + "Chromium" + x86, lm + "Google\\Chrome" + x86,
        lm + "Chromium" + x64, lm + "Google\\Chrome" + x64}},
      {"brave",
       {cu + "Chromium" + host, cu + "Google\\Chrome" + host, lm + "Chromium" + x86, lm + "Google\\Chrome" + x86,
        lm + "Chromium" + x64, lm + "Google\\Chrome" + x64}},
      // Firefox's source: HKCU, then HKLM's 32-bit view, then its 64-bit view.
      {"firefox", {cu + "Mozilla" + host, lm + "Mozilla" + x86, lm + "Mozilla" + x64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    std::vector<std::string> order;
    for (const Registration& r : FindRegistrations(*FindBrowser(c.browser))) {
      order.push_back(r.where);
      EXPECT_EQ(r.manifest, ManifestOf(r.where));
      EXPECT_EQ(r.per_user, r.where.starts_with("HKCU")) << r.where;
      EXPECT_EQ(r.problem, "") << r.where;
    }
    EXPECT_EQ(order, c.order);
  }
}

// What diagnose makes of it for Edge: a Chrome registration serves Edge when
// Edge has none of its own, and a stale per-user one shadows a correct
// machine-wide Edge entry.
TEST_F(EveryKeyAndView, DiagnoseNamesTheRegistrationEdgeUsesAndWhatItShadows) {
  TempDir tmp;
  const std::string manifest = tmp.Write(
      "com.tolvane.helper.json",
      "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"tolvane-helper.exe\", \"type\": \"stdio\", "
      "\"allowed_origins\": [\"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"]}");
  const std::string stale = tmp.PathOf("gone\\com.tolvane.helper.json");
  const std::string chrome_cu = "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.tolvane.helper";
  const std::string chrome_x86 = "HKLM\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.tolvane.helper (32-bit view)";
  const std::string edge_x64 = "HKLM\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.tolvane.helper (64-bit view)";
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;  // where, manifest
    std::vector<std::string> lines;
  } cases[] = {
      {"only Chrome's key",
       {{chrome_x86, manifest}},
       {"ok   edge: uses the registration in " + chrome_x86}},
      {"a stale per-user Chrome key before Edge's own",
       {{chrome_cu, stale}, {edge_x64, manifest}},
       {"ok   edge: uses the registration in " + chrome_cu,
        "FAIL edge: manifest " + stale + " does not exist (the browser says \"Specified native messaging host not found.\")",
        "-    edge: also registered in " + edge_x64 + ", shadowed by " + chrome_cu + " (not used)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clean();
    for (const auto& [where, value] : c.keys) Put(where, value);
    DiagnoseOptions o;
    o.browsers = {FindBrowser("edge")};
    o.helper = tmp.PathOf("tolvane-helper.exe");
    o.origin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
    o.per_user = true;
    // The registrations' lines, and the manifest's when it is the stale one.
    std::vector<Line> edge;
    for (const Line& l : Diagnose(o)) {
      const std::string& d = l.detail;
      if (l.subject == "edge" && (d.starts_with("uses the registration") || d.starts_with("also registered") ||
                                  d.starts_with("registered in") || d.starts_with("not registered") ||
                                  d.find(stale) != std::string::npos)) {
        edge.push_back(l);
      }
    }
    EXPECT_THAT(Texts(edge), ElementsAreArray(c.lines));
  }
}

TEST(WindowsHosts, TakesARelativeHelperPathFromTheManifestsDirectory) {
  std::string resolved, err;
  EXPECT_TRUE(ResolveHelperPath("C:\\T\\m.json", "tolvane-helper.exe", &resolved, &err));
  EXPECT_EQ(resolved, "C:\\T\\tolvane-helper.exe");
  EXPECT_TRUE(ResolveHelperPath("C:\\T\\m.json", "D:\\x.exe", &resolved, &err));
  EXPECT_EQ(resolved, "D:\\x.exe");
}


// Policies as Group Policy writes them: a list key of numbered values, and
// a DWORD in the browser's policy key.
TEST(Policies, ReadFromTheUsersPolicyKey) {
  const std::wstring key = L"Software\\Policies\\Google\\Chrome";
  HKEY list = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (key + L"\\NativeMessagingBlocklist").c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &list, nullptr),
            ERROR_SUCCESS);
  const wchar_t star[] = L"*";
  ::RegSetValueExW(list, L"1", 0, REG_SZ, reinterpret_cast<const BYTE*>(star), sizeof star);
  ::RegCloseKey(list);
  HKEY policy = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &policy),
            ERROR_SUCCESS);
  const DWORD off = 0;
  ::RegSetValueExW(policy, L"NativeMessagingUserLevelHosts", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                   sizeof off);
  ::RegCloseKey(policy);

  std::vector<Line> lines;
  const bool user_level = CheckPolicies(*FindBrowser("chrome"), ReadPolicies(*FindBrowser("chrome")), &lines);
  ::RegDeleteKeyExW(HKEY_CURRENT_USER, (key + L"\\NativeMessagingBlocklist").c_str(), KEY_WOW64_64KEY, 0);
  ::RegDeleteKeyExW(HKEY_CURRENT_USER, key.c_str(), KEY_WOW64_64KEY, 0);
  EXPECT_FALSE(user_level);
  EXPECT_THAT(Texts(lines),
              ElementsAre("FAIL chrome: policy NativeMessagingBlocklist [*] in HKCU\\Software\\Policies\\Google\\Chrome "
                          "blocks com.tolvane.helper (the browser says \"Access to the native messaging host was "
                          "disabled by the system administrator.\")",
                          "-    chrome: policy NativeMessagingUserLevelHosts is false in "
                          "HKCU\\Software\\Policies\\Google\\Chrome: per-user registrations are ignored"));
}

}  // namespace
}  // namespace tolvane::admin
