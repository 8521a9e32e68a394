// Every fix diagnose prints is run as printed, and diagnose must then pass:
// one case per kind of failure. On Linux, as root, the machine-wide cases
// run in a private root: a mount namespace in which /etc, /usr/lib and
// /var/lib are overlays whose changes land in the test's own directory, so
// that installing, breaking and fixing touch nothing of the machine's. The
// cases of a directory given with --dir run on both platforms (through Wine
// for the Windows build).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <span>
#include <string>
#include <vector>

#include "tests/process/harness.h"

namespace tolvane::testing {
namespace {

const char kOrigin[] = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const char kOtherOrigin[] = "chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/";
const char kAddon[] = "helper@tolvane.example";

// A failure of diagnose's report and the fix printed under it.
struct Failure {
  std::string line;
  std::string fix;
};

// The failures that are causes of their own (not those listed under one).
std::vector<Failure> Failures(const std::string& report) {
  std::vector<Failure> out;
  for (const std::string& l : Lines(report)) {
    if (l.rfind("FAIL ", 0) == 0) out.push_back({l, ""});
    const std::string fix = "       fix: ";
    if (l.rfind(fix, 0) == 0 && !out.empty()) out.back().fix = l.substr(fix.size());
  }
  return out;
}

// A fix as the administrator runs it, the placeholders filled in.
std::string Filled(std::string fix) {
  for (const auto& [placeholder, value] :
       {std::pair<std::string, std::string>{"<company>", "ACME"}, {"<site>", "HQ"}}) {
    for (size_t at; (at = fix.find(placeholder)) != std::string::npos;) fix.replace(at, placeholder.size(), value);
  }
  return fix;
}

// Runs in the private root below `top`, as root, with a clean environment:
// the test's programs first on PATH, a home of its own.
const char kPrivateRoot[] =
    "set -e; top=$0;"
    "for d in etc usr/lib var/lib; do n=$(echo $d | tr / -); mkdir -p $top/$n/u $top/$n/w;"
    " mount -t overlay overlay -o lowerdir=/$d,upperdir=$top/$n/u,workdir=$top/$n/w /$d; done;"
    "exec env -i PATH=/usr/lib/tolvane-test:/usr/sbin:/usr/bin:/sbin:/bin HOME=/var/lib/tolvane-test-home "
    "LANG=C.UTF-8 sh -c \"$1\"";

RunResult InRoot(const TempDir& top, const std::string& command) {
  RunOptions o;
  o.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c", kPrivateRoot, top.path(), command};
  o.timeout_ms = 60000;
  RunResult r;
  std::string err;
  if (!Run(o, &r, &err)) r.err = "could not start: " + err;
  return r;
}

bool PrivateRootPossible() {
  if (CurrentTarget().windows() || ::geteuid() != 0) return false;
  TempDir top;
  return InRoot(top, "true").status == 0;
}

std::string BuildDir() {
  const std::string& admin = CurrentTarget().admin;
  return admin.substr(0, admin.find_last_of('/'));
}

// The programs of this build in /usr/lib/tolvane-test of the private root,
// a configuration of this machine's own and both families registered
// machine-wide: a machine on which diagnose passes.
const std::string kDiagnose = "tolvane-admin diagnose --origin " + std::string(kOrigin) + " --extension-id " + kAddon;

std::string Staging() {
  const std::string b = BuildDir();
  return "mkdir -p /usr/lib/tolvane-test /var/lib/tolvane-test-home && chmod 0755 /usr/lib/tolvane-test && "
         "cp " + b + "/tolvane-helper " + b + "/tolvane-helper-fetch " + b + "/tolvane-admin /usr/lib/tolvane-test/ && "
         "tolvane-admin config generate --out /etc/tolvane/tolvane-helper/tolvane-helper.conf --company-id c "
         "--site-id s > /dev/null && "
         "tolvane-admin install --system --origin " + std::string(kOrigin) + " --extension-id " + kAddon +
         " > /dev/null";
}

struct Case {
  const char* name;
  std::string breaks;    // shell commands run in the private root
  std::string diagnose;  // the diagnose command line
  std::string failure;   // how the failure's line begins
};

// Breaks the machine as the case says, expects diagnose to name it, runs
// every fix printed, and expects diagnose to pass.
void BreakAndFix(const TempDir& top, const Case& c) {
  RunResult r = InRoot(top, c.breaks);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  RecordReport(InRoot(top, c.diagnose + " --json").out);
  r = InRoot(top, c.diagnose);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::vector<Failure> failures = Failures(r.out);
  bool named = false;
  for (const Failure& f : failures) named = named || f.line.rfind(c.failure, 0) == 0;
  ASSERT_TRUE(named) << "no line begins " << c.failure << "\n" << r.out;
  for (const Failure& f : failures) {
    ASSERT_FALSE(f.fix.empty()) << f.line << "\n" << r.out;
    const RunResult fixed = InRoot(top, Filled(f.fix));
    EXPECT_EQ(fixed.status, 0) << f.fix << "\n" << fixed.out << fixed.err;
  }
  r = InRoot(top, c.diagnose);
  EXPECT_EQ(r.status, 0) << "after the fixes of\n" << failures[0].line << "\n" << r.out << r.err;
}

// Each case in a private root of its own, staged so that `diagnose` passes
// first.
void BreakAndFixEach(std::span<const Case> cases, const std::string& diagnose) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    const RunResult r = InRoot(top, Staging() + " && " + diagnose);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    BreakAndFix(top, c);
  }
}

const std::string kConf = "/etc/tolvane/tolvane-helper/tolvane-helper.conf";
const std::string kChrome = "/etc/opt/chrome/native-messaging-hosts/com.tolvane.helper.json";
const std::string kChromium = "/etc/chromium/native-messaging-hosts/com.tolvane.helper.json";
const std::string kFirefox = "/usr/lib/mozilla/native-messaging-hosts/com.tolvane.helper.json";
const std::string kHelper = "/usr/lib/tolvane-test/tolvane-helper";

std::string ManifestWith(const std::string& path, const std::string& extra) {
  return "printf '%s' '{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"" + path +
         "\", \"type\": \"stdio\", \"allowed_origins\": [\"" + kOrigin + "\"]" + extra + "}' > " + kChrome;
}

TEST(DiagnoseFixes, EachFixClearsItsFailureMachineWide) {
  if (!PrivateRootPossible()) GTEST_SKIP() << "needs the Linux build, root and unshare --mount with overlays";
  const std::string blocklist = "/etc/opt/chrome/policies/managed/block.json";
  const Case cases[] = {
      {"no configuration", "rm " + kConf, kDiagnose, "FAIL configuration: not at " + kConf + ", nor beside"},
      {"a configuration that does not parse", "printf '\\357\\273\\277{}' > " + kConf, kDiagnose,
       "FAIL configuration: does not parse: it starts with a UTF-8 byte-order mark (EF BB BF), which the helper "
       "does not accept"},
      {"the example's machine identifier",
       "printf '%s' '{\"machineId\": \"9677aa7d-15cd-472a-a16d-79972ed1a48c\", \"registration\": {\"companyId\": "
       "\"c\", \"siteId\": \"s\"}}' > " + kConf,
       kDiagnose, "FAIL configuration: machineId is the example configuration's"},
      {"a configuration of another account's", "chown 1000 " + kConf, kDiagnose,
       "FAIL configuration: another account could rewrite it"},
      {"a configuration anyone can write", "chmod 0666 " + kConf, kDiagnose,
       "FAIL configuration: anyone could rewrite it"},
      {"a configuration directory anyone can write", "chmod 0777 /etc/tolvane/tolvane-helper", kDiagnose,
       "FAIL configuration: anyone could rewrite it"},
      {"a configuration other accounts cannot read", "chmod 0600 " + kConf, kDiagnose,
       "FAIL configuration: the helpers of other accounts cannot read it"},
      {"a manifest other accounts cannot read", "chmod 0600 " + kChrome, kDiagnose,
       "FAIL chrome: browsers of other accounts cannot read the manifest"},
      {"a manifest that does not parse", "printf '{' > " + kChromium, kDiagnose,
       "FAIL chromium: manifest does not parse"},
      {"a manifest with a wrong type", ManifestWith(kHelper, "") + " && sed -i 's/stdio/pipe/' " + kChrome, kDiagnose,
       "FAIL chrome: type \"pipe\" is not \"stdio\""},
      {"a manifest of another host", ManifestWith(kHelper, "") + " && sed -i 's/com.tolvane.helper/com.other/' " + kChrome,
       kDiagnose, "FAIL chrome: name \"com.other\" is not com.tolvane.helper"},
      {"another extension allowed",
       "tolvane-admin install --system --replace --browser chrome --origin " + std::string(kOtherOrigin), kDiagnose,
       "FAIL chrome: allowed_origins [" + std::string(kOtherOrigin) + "] does not allow " + kOrigin},
      {"a Firefox manifest that allows nobody",
       "sed -i 's/\"" + std::string(kAddon) + "\"//' " + kFirefox, kDiagnose,
       "FAIL firefox: allowed_extensions: \"allowed_extensions\" lists nobody"},
      {"a helper that is not there", ManifestWith("/usr/lib/tolvane-test/gone", ""), kDiagnose,
       "FAIL chrome: path: /usr/lib/tolvane-test/gone does not exist"},
      {"a relative helper path", ManifestWith("tolvane-helper", ""), kDiagnose,
       "FAIL chrome: path: \"tolvane-helper\" is not an absolute path"},
      {"a helper that is not executable", "chmod 0644 " + kHelper, kDiagnose, "FAIL chrome: runs: "},
      // Root may run them; the browsers of other accounts, which read the
      // machine-wide registrations, may not.
      {"a helper other accounts cannot run", "chmod 0700 " + kHelper, kDiagnose,
       "FAIL helper: the browsers of other accounts cannot start " + kHelper + ": " + kHelper +
           " (mode 0700, uid 0) cannot be run by other accounts"},
      {"a helper directory other accounts cannot search", "chmod 0700 /usr/lib/tolvane-test", kDiagnose,
       "FAIL helper: the browsers of other accounts cannot start " + kHelper +
           ": /usr/lib/tolvane-test (mode 0700, uid 0) cannot be searched by other accounts"},
      {"a companion other accounts cannot run", "chmod 0700 /usr/lib/tolvane-test/tolvane-helper-fetch", kDiagnose,
       "FAIL helper: the helpers of other accounts cannot start /usr/lib/tolvane-test/tolvane-helper-fetch"},
      {"a policy that blocks the host",
       "mkdir -p /etc/opt/chrome/policies/managed && printf '%s' '{\"NativeMessagingBlocklist\": [\"*\"]}' > " +
           blocklist,
       kDiagnose, "FAIL chrome: policy NativeMessagingBlocklist [*] in " + blocklist},
      {"a browser named but not registered", "rm " + kChrome, kDiagnose + " --browser chrome",
       "FAIL chrome: not registered"},
      {"no browser registered", "tolvane-admin uninstall --system > /dev/null", kDiagnose,
       "FAIL browsers: no browser has the host registered"},
  };
  BreakAndFixEach(cases, kDiagnose);
}

// A configuration that does not parse is repaired keeping what the
// machine is: the fix keeps its machineId, and diagnose then passes.
TEST(DiagnoseFixes, RepairsOfTheConfigurationKeepItsMachineId) {
  if (!PrivateRootPossible()) GTEST_SKIP() << "needs the Linux build, root and unshare --mount with overlays";
  const std::string id = "b46f5d0e-52a8-4c19-9d4a-2a1bd31c0f7e";
  const std::string body = "\"machineId\": \"" + id + "\", \"registration\": {\"companyId\": \"c\", \"siteId\": \"s\"}";
  const struct {
    const char* name;
    std::string text;  // for printf '%b'
  } cases[] = {
      {"a byte-order mark", "\\0357\\0273\\0277{" + body + "}"},
      {"a comment and a trailing comma", "// ours\\n{" + body + ",}"},
      {"cut short", "{" + body + ", \"overrides\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    RunResult r = InRoot(top, Staging() + " && printf '%b' '" + c.text + "' > " + kConf + " && " + kDiagnose);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string fix;
    for (const Failure& f : Failures(r.out)) {
      if (f.line.rfind("FAIL configuration: does not parse: ", 0) == 0) fix = f.fix;
    }
    ASSERT_FALSE(fix.empty()) << r.out;
    r = InRoot(top, Filled(fix) + " && grep -q '\"machineId\": \"" + id + "\"' " + kConf + " && " + kDiagnose);
    EXPECT_EQ(r.status, 0) << fix << "\n" << r.out << r.err;
  }
}

// A program another account could change is replaced, never adopted:
// neither a chown nor a chmod of it or of a directory above it is offered,
// since whoever could change it may have, and the next diagnose would then
// start it as root. With no trusted copy beside tolvane-admin the fix is
// the replacement, in words.
TEST(DiagnoseFixes, AProgramOthersCouldChangeIsReplacedNotAdopted) {
  if (!PrivateRootPossible()) GTEST_SKIP() << "needs the Linux build, root and unshare --mount with overlays";
  const Case cases[] = {
      {"a helper of another account's", "chown 1000 " + kHelper, kDiagnose,
       "FAIL chrome: path " + kHelper + " is not safe"},
      {"a helper directory anyone can write", "chmod 0777 /usr/lib/tolvane-test", kDiagnose,
       "FAIL chrome: path " + kHelper + " is not safe"},
      {"a companion anyone can change", "chmod 0777 /usr/lib/tolvane-test/tolvane-helper-fetch", kDiagnose,
       "FAIL helper: the helper will not start /usr/lib/tolvane-test/tolvane-helper-fetch: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    const RunResult r = InRoot(top, Staging() + " && " + c.breaks + " && " + c.diagnose);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    bool named = false;
    for (const Failure& f : Failures(r.out)) {
      named = named || f.line.rfind(c.failure, 0) == 0;
      EXPECT_EQ(f.fix.find("chown"), std::string::npos) << f.line << "\n" << f.fix;
      EXPECT_EQ(f.fix.find("chmod"), std::string::npos) << f.line << "\n" << f.fix;
      if (f.line.find("is not safe") != std::string::npos || f.line.find("will not start") != std::string::npos) {
        EXPECT_NE(f.fix.find("replace it"), std::string::npos) << f.fix;
      }
    }
    EXPECT_TRUE(named) << "no line begins " << c.failure << "\n" << r.out;
  }
}

// What another account meets, diagnose run as that account (uid 1000 with
// a home of its own) and each fix run by root, as an administrator would.
TEST(DiagnoseFixes, EachFixClearsWhatAnotherAccountMeets) {
  if (!PrivateRootPossible()) GTEST_SKIP() << "needs the Linux build, root and unshare --mount with overlays";
  const std::string home = "/var/lib/tolvane-test-user";
  const std::string log = home + "/.local/state/TolvaneZuzedo/tolvane-helper.log";
  const std::string as_user = "mkdir -p " + home + " && chown 1000:1000 " + home +
                              " && exec setpriv --reuid=1000 --regid=1000 --clear-groups env HOME=" + home + " ";
  const std::string diagnose = as_user + kDiagnose;
  const Case cases[] = {
      {"a configuration closed to the account", "chmod 0600 " + kConf, diagnose,
       "FAIL configuration: " + kConf + " exists but cannot be read by uid 1000"},
      {"a configuration directory closed to the account", "chmod 0700 /etc/tolvane/tolvane-helper", diagnose,
       "FAIL configuration: cannot tell whether " + kConf + " exists"},
      {"a manifest directory closed to the account", "chmod 0700 /etc/opt/chrome/native-messaging-hosts", diagnose,
       "FAIL chrome: registered in /etc/opt/chrome/native-messaging-hosts, but cannot tell whether"},
      {"a manifest closed to the account", "chmod 0600 " + kChromium, diagnose,
       "FAIL chromium: manifest " + kChromium + " exists but cannot be read by uid 1000"},
      {"a log file the account cannot write",
       "mkdir -p $(dirname " + log + ") && chown -R 1000:1000 " + home + " && touch " + log + " && chown 0 " + log,
       diagnose, "FAIL log file: " + log + " cannot be written by uid 1000"},
  };
  BreakAndFixEach(cases, diagnose);
}

// On a machine where the package registers the helper from its list of
// callers, the fix for a missing caller is that list: the next upgrade
// (which runs tolvane-register again) keeps it.
TEST(DiagnoseFixes, NamesThePackagesListWhereThePackageRegisters) {
  if (!PrivateRootPossible()) GTEST_SKIP() << "needs the Linux build, root and unshare --mount with overlays";
  const std::string lib = "/usr/lib/tolvane-helper";
  const std::string b = BuildDir();
  TempDir top;
  RunResult r = InRoot(
      top, "mkdir -p " + lib + " /etc/tolvane/tolvane-helper /var/lib/tolvane-test-home && cp " + b +
               "/tolvane-helper " + b + "/tolvane-helper-fetch " + b + "/tolvane-admin " + lib + "/ && cp " +
               TOLVANE_SOURCE_DIR "/packaging/debian/tolvane-register " + lib + "/ && chmod 0755 " + lib +
               "/tolvane-register && printf '%s\\n' " + kOtherOrigin + " " + kAddon +
               " > /etc/tolvane/tolvane-helper/allowed-origins && " + lib +
               "/tolvane-admin config generate --out " + kConf + " --company-id c --site-id s > /dev/null && " + lib +
               "/tolvane-register > /dev/null");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Case c{"a caller missing from the package's list", "true",
               lib + "/tolvane-admin diagnose --origin " + kOrigin + " --extension-id " + kAddon,
               "FAIL chrome: allowed_origins [" + std::string(kOtherOrigin) + "] does not allow " + kOrigin};
  r = InRoot(top, c.diagnose);
  const std::vector<Failure> failures = Failures(r.out);
  ASSERT_FALSE(failures.empty()) << r.out;
  EXPECT_EQ(failures[0].fix, "printf '%s\\n' " + std::string(kOrigin) +
                                 " >> /etc/tolvane/tolvane-helper/allowed-origins && " + lib + "/tolvane-register");
  BreakAndFix(top, c);
  // An upgrade registers again from the list.
  r = InRoot(top, lib + "/tolvane-register > /dev/null && " + c.diagnose);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The fix as a program runs it: words split at spaces (the test's paths
// have none), tolvane-admin being this build's.
RunResult RunFix(const std::string& fix, const TempDir& home) {
  std::vector<std::string> words;
  for (size_t at = 0; at < fix.size();) {
    const size_t end = std::min(fix.find(' ', at), fix.size());
    if (end > at) words.push_back(fix.substr(at, end - at));
    at = end + 1;
  }
  if (words.empty() || words[0] != AdminWord()) {
    RunResult r;
    r.err = "not a tolvane-admin command: " + fix;
    return r;
  }
  words.erase(words.begin());
  return RunHelper({.args = words, .program = CurrentTarget().admin}, home);
}

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
  return out + "\"";
}

// The cases of a directory given with --dir, on both platforms: a manifest
// broken in one way, diagnose naming it, its fix run as printed, and
// diagnose passing again. The fixes name --dir and --helper.
TEST(DiagnoseFixes, EachFixClearsItsFailureInADirectory) {
  const bool windows = CurrentTarget().windows();
  const std::string primary = windows ? std::string(::getenv("WINEPREFIX") ? ::getenv("WINEPREFIX") : "") +
                                            "/drive_c/ProgramData/Tolvane/tolvane-helper/tolvane-helper.conf"
                                      : "/etc/tolvane/tolvane-helper/tolvane-helper.conf";
  if (Exists(primary)) GTEST_SKIP() << primary << " exists here";
  TempDir bin, home;
  const std::string copy = CopyHelperTo(bin);
  const std::string name = copy.substr(copy.find_last_of('/') + 1);
  const std::string helper = windows ? bin.WinPath() + "\\" + name : copy;
  const std::string hosts = windows ? bin.WinPath() + "\\hosts" : bin.path() + "/hosts";
  const std::string manifest = bin.path() + "/hosts/com.tolvane.helper.json";
  bin.Write("tolvane-helper.conf", R"({"machineId": "m", "registration": {"companyId": "c", "siteId": "s"}})");
  auto manifest_with = [&](const std::string& name_, const std::string& path, const std::string& origin) {
    return "{\"name\": " + JsonText(name_) + ", \"description\": \"d\", \"path\": " + JsonText(path) +
           ", \"type\": \"stdio\", \"allowed_origins\": [" + JsonText(origin) + "]}";
  };
  const std::vector<std::string> diagnose = {"diagnose", "--dir", hosts, "--helper", helper, "--origin", kOrigin};
  const struct {
    const char* name;
    std::string content;  // of the manifest; "-" none
    std::string failure;
  } cases[] = {
      {"another extension allowed", manifest_with("com.tolvane.helper", helper, kOtherOrigin),
       "FAIL manifest: allowed_origins [" + std::string(kOtherOrigin) + "] does not allow " + kOrigin},
      {"a manifest that does not parse", "{", "FAIL manifest: manifest does not parse"},
      {"a manifest of another host", manifest_with("com.other", helper, kOrigin),
       "FAIL manifest: name \"com.other\" is not com.tolvane.helper"},
      {"a helper that is not there", manifest_with("com.tolvane.helper", helper + "-gone", kOrigin),
       "FAIL manifest: path: " + helper + "-gone does not exist"},
      {"no manifest", "-", "FAIL manifest: none in " + hosts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r =
        RunHelper({.args = {"install", "--dir", hosts, "--origin", kOrigin, "--helper", helper},
                   .program = CurrentTarget().admin},
                  home);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (c.content == "-") std::remove(manifest.c_str());
    else bin.Write("hosts/com.tolvane.helper.json", c.content);
    r = RunHelper({.args = diagnose, .program = CurrentTarget().admin}, home);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::vector<Failure> failures = Failures(r.out);
    ASSERT_EQ(failures.size(), 1u) << r.out;
    EXPECT_EQ(failures[0].line.rfind(c.failure, 0), 0u) << r.out;
    const RunResult fixed = RunFix(failures[0].fix, home);
    EXPECT_EQ(fixed.status, 0) << failures[0].fix << "\n" << fixed.out << fixed.err;
    r = RunHelper({.args = diagnose, .program = CurrentTarget().admin}, home);
    EXPECT_EQ(r.status, 0) << "after " << failures[0].fix << "\n" << r.out << r.err;
  }
}

// Windows: a registry key of ours that names no manifest, or one that is
// not there, in HKCU of the test's Wine prefix.
TEST(DiagnoseFixes, EachFixClearsABrokenRegistration) {
  if (!CurrentTarget().windows()) GTEST_SKIP() << "on Linux the manifest's place is the registration";
  const std::string primary = std::string(::getenv("WINEPREFIX") ? ::getenv("WINEPREFIX") : "") +
                              "/drive_c/ProgramData/Tolvane/tolvane-helper/tolvane-helper.conf";
  if (Exists(primary)) GTEST_SKIP() << primary << " exists here";
  TempDir bin, home;
  const std::string copy = CopyHelperTo(bin);
  const std::string helper = bin.WinPath() + "\\" + copy.substr(copy.find_last_of('/') + 1);
  bin.Write("tolvane-helper.conf", R"({"machineId": "m", "registration": {"companyId": "c", "siteId": "s"}})");
  const std::string key = "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.tolvane.helper";
  auto admin = [&](const std::vector<std::string>& args) {
    return RunHelper({.args = args, .program = CurrentTarget().admin}, home);
  };
  struct Cleanup {
    std::function<RunResult(const std::vector<std::string>&)> admin;
    // For every browser: uninstall keeps a key that a browser it was not
    // asked about still reads (Chrome's is read by six others), and a key
    // left here would break the per-user tests that run after this one in
    // the same prefix.
    ~Cleanup() { admin({"uninstall"}); }
  } cleanup{admin};
  const std::vector<std::string> diagnose = {"diagnose", "--per-user", "--browser", "chrome", "--helper", helper,
                                             "--origin", kOrigin};
  const struct {
    const char* name;
    std::string value;
    std::string failure;
  } cases[] = {
      {"a key that names no manifest", "", "FAIL chrome: registered in HKCU\\"},
      {"a key that names a manifest not there", "C:\\nowhere\\com.tolvane.helper.json",
       "FAIL chrome: manifest C:\\nowhere\\com.tolvane.helper.json does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = admin({"install", "--browser", "chrome", "--origin", kOrigin, "--helper", helper});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = RunHelper({.args = {"add", key, "/ve", "/d", c.value, "/f", "/reg:64"}, .program = "reg"}, home);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = admin(diagnose);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::vector<Failure> failures = Failures(r.out);
    ASSERT_EQ(failures.size(), 1u) << r.out;
    EXPECT_EQ(failures[0].line.rfind(c.failure, 0), 0u) << r.out;
    const RunResult fixed = RunFix(failures[0].fix, home);
    EXPECT_EQ(fixed.status, 0) << failures[0].fix << "\n" << fixed.out << fixed.err;
    r = admin(diagnose);
    EXPECT_EQ(r.status, 0) << "after " << failures[0].fix << "\n" << r.out << r.err;
  }
  // Every other profile loaded in HKEY_USERS is read as that account's:
  // one made here stands for another account's, its key naming a manifest
  // that allows another extension; one that ProfileList names and is not
  // loaded is said to be unchecked. This account's own stays the
  // --per-user checks'.
  const std::string other = "HKEY_USERS\\S-1-5-21-1-2-3-1001";
  const std::string other_key = other + "\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.tolvane.helper";
  const std::string unloaded = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-2-3-1002";
  struct Gone {
    std::function<RunResult(const std::vector<std::string>&)> reg;
    std::vector<std::string> keys;
    ~Gone() {
      for (const std::string& k : keys) reg({"delete", k, "/f", "/reg:64"});
    }
  } gone{[&](const std::vector<std::string>& args) { return RunHelper({.args = args, .program = "reg"}, home); },
         {other, unloaded}};
  bin.Write("other-account.json",
            "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": " + JsonText(helper) +
                ", \"type\": \"stdio\", \"allowed_origins\": [\"" + kOtherOrigin + "\"]}");
  ASSERT_EQ(gone.reg({"add", other_key, "/ve", "/d", bin.WinPath() + "\\other-account.json", "/f",
                      "/reg:64"})
                .status,
            0);
  ASSERT_EQ(gone.reg({"add", unloaded, "/v", "ProfileImagePath", "/d", "C:\\users\\tolvane-test-unloaded", "/f",
                      "/reg:64"})
                .status,
            0);
  RecordReport(admin({"diagnose", "--browser", "chrome", "--helper", helper, "--origin", kOrigin, "--json"}).out);
  RunResult r = admin({"diagnose", "--browser", "chrome", "--helper", helper, "--origin", kOrigin});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::vector<Failure> failures = Failures(r.out);
  ASSERT_EQ(failures.size(), 1u) << r.out;
  EXPECT_EQ(failures[0].line, "FAIL chrome: S-1-5-21-1-2-3-1001: per-user registration in " + other_key +
                                  " (no machine-wide one): allowed_origins [" + kOtherOrigin + "] does not allow " +
                                  kOrigin + " (the browser says \"Access to the specified native messaging host is "
                                  "forbidden.\")")
      << r.out;
  EXPECT_EQ(failures[0].fix.rfind("signed in as S-1-5-21-1-2-3-1001: " + AdminWord() +
                                      " install --browser chrome --origin " + std::string(kOrigin),
                                  0),
            0u)
      << failures[0].fix;
  EXPECT_NE(r.out.find("-    accounts: S-1-5-21-1-2-3-1002 (C:\\users\\tolvane-test-unloaded): not checked: its "
                       "profile is not loaded"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("S-1-5-21-0-0-0-1000"), std::string::npos) << r.out;
  ASSERT_EQ(gone.reg({"delete", other_key, "/f", "/reg:64"}).status, 0);
  r = admin({"diagnose", "--browser", "chrome", "--helper", helper, "--origin", kOrigin});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Run as root, per-user registrations are named as skipped, and nothing
// after them says the host is not registered. --all-users lists every
// account's, and runs none of them.
TEST(DiagnoseAsRoot, NamesWhatItSkipsAndListsEveryAccount) {
  if (!PrivateRootPossible()) GTEST_SKIP() << "needs the Linux build, root and unshare --mount with overlays";
  TempDir top;
  const std::string home = "/var/lib/tolvane-test-home";
  const std::string alice = "/var/lib/tolvane-test-alice";
  const std::string alice_dir = alice + "/.config/google-chrome/NativeMessagingHosts";
  // Alice's manifest names a program that leaves a mark when it runs.
  RunResult r = InRoot(
      top, Staging() + " && tolvane-admin uninstall --system > /dev/null && tolvane-admin install --browser chrome "
                       "--origin " + std::string(kOrigin) + " > /dev/null && "
                       "mkdir -p " + alice_dir + " && printf '#!/bin/sh\\ntouch " + alice + "/ran\\n' > " + alice +
                       "/helper && chmod 0755 " + alice + "/helper && "
                       "printf '%s' '{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"" +
                       alice + "/helper\", \"type\": \"stdio\", \"allowed_origins\": [\"" + kOrigin + "\"]}' > " +
                       alice_dir + "/com.tolvane.helper.json && chown -R 1000 " + alice + " && "
                       "printf 'alice:x:1000:1000::" + alice + ":/bin/sh\\n' >> /etc/passwd");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = InRoot(top, "tolvane-admin diagnose");
  const std::string mine = home + "/.config/google-chrome/NativeMessagingHosts";
  EXPECT_NE(r.out.find("-    chrome: skipped the per-user registration in " + mine +
                       ": diagnose runs as uid 0 with administrator's rights and does not start the program a "
                       "per-user registration names (--per-user checks it)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("chrome: not registered"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FAIL browsers"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("warn browsers: no machine-wide registration; the per-user ones above were skipped, not "
                       "checked (--per-user checks them)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0) << r.out;

  // Other accounts' lines that pass are shown with --verbose.
  r = InRoot(top, "tolvane-admin diagnose --all-users --browser chrome");
  EXPECT_EQ(r.out.find("alice"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; 1 line about other accounts not shown (--verbose shows them)\n"), std::string::npos) << r.out;
  r = InRoot(top, "tolvane-admin diagnose --all-users --browser chrome --verbose");
  EXPECT_NE(r.out.find("ok   chrome: alice (uid 1000): uses the per-user registration in " + alice_dir +
                       " (no machine-wide one): allowed_origins [" + kOrigin + "]; path " + alice +
                       "/helper, not the helper asked about: not looked up, as another account's path (not "
                       "started: the account's own)\n"),
            std::string::npos)
      << r.out;
  r = InRoot(top, "test -e " + alice + "/ran");
  EXPECT_NE(r.status, 0) << "alice's program ran";

  // Asked for, root's own registration is checked.
  r = InRoot(top, "tolvane-admin diagnose --per-user --browser chrome");
  EXPECT_NE(r.out.find("ok   chrome: uses the registration in " + mine + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
}

// As root, every account's per-user registrations count: one that shadows
// the machine-wide registration and leaves the extension out fails for that
// account, in the exit status, --quiet and --json alike; a policy that has
// the browser ignore per-user registrations makes it harmless; a home whose
// file system does not answer is reported as not checked, and diagnose does
// not wait on it. The accounts are a private /etc/passwd's.
TEST(DiagnoseAsRoot, EveryAccountsRegistrationsCountAsTheirBrowsersReadThem) {
  if (!PrivateRootPossible()) GTEST_SKIP() << "needs the Linux build, root and unshare --mount with overlays";
  TempDir top;
  const std::string alice = "/var/lib/tolvane-test-alice", bob = "/var/lib/tolvane-test-bob",
                    carol = "/var/lib/tolvane-test-carol";
  const std::string alice_dir = alice + "/.config/chromium/NativeMessagingHosts";
  const std::string alice_manifest = alice_dir + "/com.tolvane.helper.json";
  // An earlier per-user install of alice's, for another extension, naming
  // a program of hers that leaves a mark when it runs; bob's own allows
  // ours.
  auto manifest = [](const std::string& home, const std::string& origin, const std::string& at) {
    return "mkdir -p $(dirname " + at + ") && printf '#!/bin/sh\\ntouch " + home + "/ran\\n' > " + home +
           "/helper && chmod 0755 " + home + "/helper && printf '%s' '{\"name\": \"com.tolvane.helper\", "
           "\"description\": \"d\", \"path\": \"" + home + "/helper\", \"type\": \"stdio\", "
           "\"allowed_origins\": [\"" + origin + "\"]}' > " + at + " && chown -R $(stat -c %u " + home + ") " + home;
  };
  RunResult r = InRoot(
      top, Staging() + " && mkdir -p " + alice + " " + bob + " " + carol + " && chown 1000 " + alice +
               " && chown 1001 " + bob + " && chown 1002 " + carol + " && printf 'root:x:0:0::/root:/bin/sh\\n"
               "alice:x:1000:1000::" + alice + ":/bin/sh\\nbob:x:1001:1001::" + bob + ":/bin/sh\\n"
               "carol:x:1002:1002::" + carol + ":/bin/sh\\n' > /etc/passwd && " +
               manifest(alice, kOtherOrigin, alice_manifest) + " && " +
               manifest(bob, kOrigin, bob + "/.config/google-chrome/NativeMessagingHosts/com.tolvane.helper.json"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string fails = "FAIL chromium: alice (uid 1000): per-user registration in " + alice_dir +
                            " shadows the machine-wide one in /etc/chromium/native-messaging-hosts: allowed_origins [" +
                            kOtherOrigin + "] does not allow " + kOrigin +
                            " (the browser says \"Access to the specified native messaging host is forbidden.\")";
  // Carol's home is a file system that never answers. (A sanitized
  // build's leak check stops every thread at exit, and cannot stop the one
  // that such a file system holds: it is left out there.)
  const bool fuse = InRoot(top, "test -c /dev/fuse").status == 0;
  const std::string silent_carol =
      fuse ? "exec 3<>/dev/fuse && mount -t fuse -o fd=3,rootmode=40000,user_id=0,group_id=0 tolvane-test " + carol +
                 " && ASAN_OPTIONS=detect_leaks=0 "
           : "";
  r = InRoot(top, silent_carol + kDiagnose + " --verbose");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::vector<Failure> failures = Failures(r.out);
  ASSERT_EQ(failures.size(), 1u) << r.out;
  EXPECT_EQ(failures[0].line, fails) << r.out;
  EXPECT_EQ(failures[0].fix, "runuser -u alice -- rm -f -- " + alice_manifest);
  EXPECT_NE(r.out.find("ok   chrome: bob (uid 1001): uses the per-user registration in " + bob), std::string::npos)
      << r.out;
  if (fuse) {
    EXPECT_NE(r.out.find("warn accounts: carol (uid 1002): not checked: its home " + carol +
                         " did not answer within 1000 ms"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("-    accounts: per-user registrations of 2 other accounts read as their data (nothing in "
                         "them started): 2 with registrations of their own, 1 of which fail; 1 not checked\n"),
              std::string::npos)
        << r.out;
  }
  r = InRoot(top, kDiagnose + " --quiet");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "1 failed: " + fails.substr(5) + "\n");
  r = InRoot(top, "tolvane-admin diagnose --all-users --json");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  RecordReport(r.out);
  EXPECT_NE(r.out.find("\"failed\": 1,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"id\": \"chromium.account.alice\",\n      \"name\": \"chromium\",\n      \"result\": "
                       "\"fail\""),
            std::string::npos)
      << r.out;

  // The fix as printed, then nothing fails.
  r = InRoot(top, failures[0].fix + " && " + kDiagnose);
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  // The browser ignores per-user registrations: alice's is harmless.
  const std::string policy = "/etc/chromium/policies/managed/user-level.json";
  r = InRoot(top, manifest(alice, kOtherOrigin, alice_manifest) + " && mkdir -p $(dirname " + policy +
                      ") && printf '%s' '{\"NativeMessagingUserLevelHosts\": false}' > " + policy + " && " +
                      kDiagnose + " --verbose");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("-    chromium: alice (uid 1000): per-user registration in " + alice_dir +
                       " ignored: policy NativeMessagingUserLevelHosts is false in " + policy +
                       ", so the browser reads only the machine-wide one\n"),
            std::string::npos)
      << r.out;

  r = InRoot(top, "test -e " + alice + "/ran || test -e " + bob + "/ran");
  EXPECT_NE(r.status, 0) << "an account's program ran";
}

// The accounts of a machine with many, in a private /etc/passwd: u001 to
// u<count>, each with a home of its own; those whose number leaves
// `stale_mod` (mod 22) hold a per-user Chromium registration for another
// extension, which shadows the machine-wide one, and every tenth one that
// allows ours.
std::string ManyAccounts(int count) {
  const std::string manifest = "mkdir -p $h/.config/chromium/NativeMessagingHosts && printf '%s' '{\"name\": "
                               "\"com.tolvane.helper\", \"description\": \"d\", \"path\": \"" + kHelper +
                               "\", \"type\": \"stdio\", \"allowed_origins\": [\"'$o'\"]}' > "
                               "$h/.config/chromium/NativeMessagingHosts/com.tolvane.helper.json";
  return "printf 'root:x:0:0::/root:/bin/sh\\n' > /etc/passwd && i=1 && while [ $i -le " + std::to_string(count) +
         " ]; do u=$(printf u%03d $i); h=/var/lib/tolvane-test-homes/$u; mkdir -p $h; "
         "echo \"$u:x:$((2000+i)):$((2000+i))::$h:/bin/sh\" >> /etc/passwd; o=; "
         "[ $((i % 22)) -eq 5 ] && o=" + std::string(kOtherOrigin) + "; [ $((i % 10)) -eq 0 ] && o=" + kOrigin +
         "; if [ -n \"$o\" ]; then " + manifest + "; fi; chown -R $((2000+i)) $h; i=$((i+1)); done";
}

// On a machine with 200 accounts, 9 of them with the same stale per-user
// registration: one line for that cause, with the count and the accounts
// and one fix, and a last line that sums it up; the 20 accounts whose own
// registration passes only with --verbose; --quiet counts all 9; the
// script --fix-script writes clears every one of them.
TEST(DiagnoseAsRoot, ManyAccountsFailingAlikeAreOneCause) {
  if (!PrivateRootPossible()) GTEST_SKIP() << "needs the Linux build, root and unshare --mount with overlays";
  TempDir top;
  RunResult r = InRoot(top, Staging() + " && " + ManyAccounts(200));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string stale = "u005, u027, u049, u071, u093, u115, u137, u159, u181";
  const std::string cause = "FAIL chromium: 9 accounts (" + stale + "): per-user registration in "
                            "~/.config/chromium/NativeMessagingHosts shadows the machine-wide one in "
                            "/etc/chromium/native-messaging-hosts: allowed_origins [" + kOtherOrigin +
                            "] does not allow " + kOrigin +
                            " (the browser says \"Access to the specified native messaging host is forbidden.\")";
  r = InRoot(top, kDiagnose);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], cause) << r.out;
  EXPECT_EQ(lines[1], "       fix for u005 (each of the 9 has its own; --fix-script FILE writes them all): runuser -u "
                      "u005 -- rm -f -- /var/lib/tolvane-test-homes/u005/.config/chromium/NativeMessagingHosts/"
                      "com.tolvane.helper.json");
  EXPECT_EQ(Failures(r.out).size(), 1u) << r.out;
  EXPECT_EQ(r.out.find("u010"), std::string::npos) << r.out;
  EXPECT_EQ(lines.back(), "9 failed (1 cause); 20 lines about other accounts not shown (--verbose shows them)");
  EXPECT_LT(lines.size(), 60u) << r.out;

  r = InRoot(top, kDiagnose + " --verbose");
  EXPECT_NE(r.out.find("\nok   chromium: u010 (uid 2010): uses the per-user registration in "), std::string::npos)
      << r.out;
  EXPECT_EQ(Lines(r.out).back(), "9 failed (1 cause)") << r.out;

  r = InRoot(top, kDiagnose + " --quiet");
  EXPECT_EQ(r.out, "9 failed: " + cause.substr(5) + "\n");
  r = InRoot(top, kDiagnose + " --json");
  RecordReport(r.out);
  EXPECT_NE(r.out.find("      \"cause\": \"forbidden\",\n      \"follows\": null,\n      \"browser\": \"chromium\",\n"
                       "      \"account\": \"u005\",\n      \"path\": \"/var/lib/tolvane-test-homes/u005/.config/"
                       "chromium/NativeMessagingHosts/com.tolvane.helper.json\"\n"),
            std::string::npos)
      << r.out;

  r = InRoot(top, kDiagnose + " --fix-script /root/fix.sh > /dev/null; stat -c %a /root/fix.sh && sh /root/fix.sh && " +
                      kDiagnose);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("700\n", 0), 0u) << r.out;
  EXPECT_EQ(Lines(r.out).back(), "all checks passed; 20 lines about other accounts not shown (--verbose shows them)")
      << r.out;
}

// Removing the machine's registrations as root leaves other accounts'
// per-user ones of ours behind, and says so: each with its fix, which needs
// no tolvane-admin (the package takes it away), and not one of them fails
// the uninstall or is touched by it. A manifest of another host's under our
// name is not ours to mention. Per user, or into a directory, there is
// nothing to say.
TEST(UninstallAsRoot, SaysWhichAccountsRegistrationsAreLeftAndTouchesNone) {
  if (!PrivateRootPossible()) GTEST_SKIP() << "needs the Linux build, root and unshare --mount with overlays";
  TempDir top;
  const std::string alice = "/var/lib/tolvane-test-alice", bob = "/var/lib/tolvane-test-bob";
  const std::string alice_manifest = alice + "/.config/chromium/NativeMessagingHosts/com.tolvane.helper.json";
  const std::string bob_manifest = bob + "/.config/google-chrome/NativeMessagingHosts/com.tolvane.helper.json";
  auto manifest = [](const std::string& name, const std::string& at) {
    return "mkdir -p $(dirname " + at + ") && printf '%s' '{\"name\": \"" + name + "\", \"description\": \"d\", "
           "\"path\": \"" + kHelper + "\", \"type\": \"stdio\", \"allowed_origins\": [\"" + kOrigin + "\"]}' > " + at;
  };
  RunResult r = InRoot(top, Staging() + " && mkdir -p " + alice + " " + bob + " && " +
                                manifest("com.tolvane.helper", alice_manifest) + " && " +
                                manifest("com.example.other", bob_manifest) + " && chown -R 1000 " + alice +
                                " && chown -R 1001 " + bob + " && printf 'root:x:0:0::/root:/bin/sh\\n"
                                "alice:x:1000:1000::" + alice + ":/bin/sh\\nbob:x:1001:1001::" + bob +
                                ":/bin/sh\\n' > /etc/passwd");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string left = "warn chromium: alice (uid 1000): per-user registration " + alice_manifest +
                           " is left, naming " + kHelper + ", this installation's helper, which goes with the "
                           "package; uninstall changes nothing of another account's\n"
                           "       fix: runuser -u alice -- rm -f -- " + alice_manifest + "\n";
  // Neither per user nor into a directory.
  for (const std::string& command : {std::string("tolvane-admin uninstall"),
                                     std::string("tolvane-admin uninstall --system --dir /var/lib/tolvane-test-hosts")}) {
    SCOPED_TRACE(command);
    r = InRoot(top, command);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("alice"), std::string::npos) << r.out;
  }
  r = InRoot(top, "tolvane-admin uninstall --system");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok   chromium: removed " + kChromium), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n-    accounts: per-user registrations of 2 other accounts read as their data (nothing in "
                       "them changed or started): 1 with registrations of com.tolvane.helper left\n" + left),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("bob"), std::string::npos) << r.out;
  r = InRoot(top, "test -f " + alice_manifest + " && test -f " + bob_manifest);
  EXPECT_EQ(r.status, 0) << "an account's file was removed";
  // The fix as printed, run by root as a package's removal leaves it.
  r = InRoot(top, "runuser -u alice -- rm -f -- " + alice_manifest + " && tolvane-admin uninstall --system");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("0 with registrations of com.tolvane.helper left\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("warn"), std::string::npos) << r.out;
}

// As root, a path that another account's manifests and profiles name is
// judged as text, never looked up: on a host with an automounter on /net a
// look at /net/<host>/... mounts a share of that account's choosing. Seen
// with strace, for plain diagnose, --all-users and uninstall --system.
TEST(DiagnoseAsRoot, LooksUpNoPathAnotherAccountNames) {
  if (!PrivateRootPossible()) GTEST_SKIP() << "needs the Linux build, root and unshare --mount with overlays";
  if (InRoot(TempDir(), "command -v strace > /dev/null").status != 0) GTEST_SKIP() << "needs strace";
  TempDir top, homes;
  const std::string server = "tolvane-test.invalid";
  // Where an automounter would mount the share; there, so that a walk that
  // climbs out of the home by ".." reaches the server's name.
  const std::string net = "/var/lib/tolvane-test-net";
  const std::string remote = net + "/" + server + "/share";
  const std::string alice = homes.path() + "/alice";
  auto put = [&homes](const std::string& name, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(homes.path() + "/" + name).parent_path());
    homes.Write(name, content);
  };
  auto chromium = [&](const std::string& dir) {
    put("alice/" + dir + "/NativeMessagingHosts/com.tolvane.helper.json",
        "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"" + remote +
            "/tolvane-helper\", \"type\": \"stdio\", \"allowed_origins\": [\"" + kOrigin + "\"]}");
  };
  chromium(".config/google-chrome");
  chromium(".config/chromium");
  put("alice/.mozilla/native-messaging-hosts/com.tolvane.helper.json",
      "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": \"" + remote +
          "/tolvane-helper\", \"type\": \"stdio\", \"allowed_extensions\": [\"" + kAddon + "\"]}");
  // Unpacked extensions whose manifests are on the share, by a full path
  // and by climbing out of the home; a Firefox profile there.
  put("alice/.config/chromium/Local State", R"({"profile": {"info_cache": {"Default": {}}}})");
  put("alice/.config/chromium/Default/Preferences",
      "{\"extensions\": {\"settings\": {"
      "\"abcdefghijklmnopabcdefghijklmnop\": {\"location\": 4, \"state\": 1, \"path\": \"" +
          remote +
          "/ext\", \"active_permissions\": {\"api\": [\"nativeMessaging\"]}}, "
          "\"ponmlkjihgfedcbaponmlkjihgfedcba\": {\"location\": 4, \"state\": 1, \"path\": \"" +
          alice + "/../../../../../../../.." + remote + "/ext\"}}}}");
  put("alice/.mozilla/firefox/profiles.ini", "[Profile0]\nName=default\nIsRelative=0\nPath=" + remote + "/profile\n");
  RunResult r = InRoot(top, Staging() + " && mkdir " + net + " && chown -R 1000 " + alice +
                                " && printf 'root:x:0:0::/root:/bin/sh\\n"
                                "alice:x:1000:1000::" +
                                alice + ":/bin/sh\\n' > /etc/passwd");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = InRoot(top, kDiagnose + " --verbose");
  EXPECT_NE(r.out.find("ok   chrome: alice (uid 1000): uses the per-user registration in " + alice +
                       "/.config/google-chrome/NativeMessagingHosts before the machine-wide one in "
                       "/etc/opt/chrome/native-messaging-hosts: allowed_origins [" +
                       kOrigin + "] allows " + kOrigin + "; path " + remote +
                       "/tolvane-helper, not the helper asked about: not looked up, as another "
                       "account's path (not started: the account's own)\n"),
            std::string::npos)
      << r.out;
  const std::string trace = top.path() + "/trace";
  for (const std::string& command :
       {kDiagnose + " --verbose", kDiagnose + " --all-users --verbose", std::string("tolvane-admin uninstall --system")}) {
    SCOPED_TRACE(command);
    r = InRoot(top, "strace -f -qq -e trace=%file -o " + trace + " " + command);
    EXPECT_NE(r.out.find("alice (uid 1000)"), std::string::npos) << r.out << r.err;
    const std::string calls = ReadFile(trace);
    EXPECT_NE(calls.find("/etc/passwd"), std::string::npos) << "strace saw nothing\n" << calls;
    std::string looked;
    for (const std::string& l : Lines(calls)) {
      if (l.find(server) != std::string::npos) looked += l + "\n";
    }
    EXPECT_EQ(looked, "") << r.out;
  }
}

// Windows, elevated: a helper path on a server that another account's
// manifest names is judged as text and never looked up, which would sign
// this account in to that server. Wine keeps \\host\share in the prefix's
// dosdevices/unc: the helper is there, so a look would find it.
TEST(DiagnoseAsRoot, LooksUpNoServerPathAnotherAccountNamesOnWindows) {
  if (!CurrentTarget().windows()) GTEST_SKIP() << "the Linux case runs in a private root";
  const char* prefix = ::getenv("WINEPREFIX");
  if (prefix == nullptr) GTEST_SKIP() << "needs the tests' Wine prefix";
  TempDir bin, home;
  const std::string copy = CopyHelperTo(bin);
  const std::string share = std::string(prefix) + "/dosdevices/unc/tolvane-test.invalid/share";
  struct Gone {
    std::string dir;
    ~Gone() { std::filesystem::remove_all(dir); }
  } gone_share{std::string(prefix) + "/dosdevices/unc/tolvane-test.invalid"};
  std::filesystem::create_directories(share);
  std::filesystem::copy_file(copy, share + "/tolvane-helper.exe");
  const std::string remote = "\\\\tolvane-test.invalid\\share\\tolvane-helper.exe";
  const std::string other = "HKEY_USERS\\S-1-5-21-1-2-3-1004";
  const std::string key = other + "\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.tolvane.helper";
  auto reg = [&](const std::vector<std::string>& args) { return RunHelper({.args = args, .program = "reg"}, home); };
  struct Key {
    std::function<RunResult(const std::vector<std::string>&)> reg;
    std::string key;
    ~Key() { reg({"delete", key, "/f", "/reg:64"}); }
  } gone_key{reg, other};
  bin.Write("other.json", "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": " + JsonText(remote) +
                              ", \"type\": \"stdio\", \"allowed_origins\": [\"" + kOrigin + "\"]}");
  ASSERT_EQ(reg({"add", key, "/ve", "/d", bin.WinPath() + "\\other.json", "/f", "/reg:64"}).status, 0);
  const std::string helper = bin.WinPath() + "\\" + copy.substr(copy.find_last_of('/') + 1);
  const RunResult r = RunHelper({.args = {"diagnose", "--browser", "chrome", "--helper", helper, "--origin", kOrigin},
                                 .program = CurrentTarget().admin},
                                home);
  EXPECT_NE(r.out.find("warn chrome: S-1-5-21-1-2-3-1004: uses the per-user registration in " + key +
                       " (no machine-wide one): path " + remote +
                       " names a server or a device, not a drive of this "
                       "machine: not looked up, as another account's path\n"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(r.out.find(remote + " exists"), std::string::npos) << r.out;

  // Nor does any of the commands an administrator runs look at the share:
  // Wine looks a UNC path up below dosdevices/unc, which strace sees.
  if (!Exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
  const std::string trace = home.path() + "/trace";
  const std::vector<std::vector<std::string>> commands = {
      {"diagnose", "--browser", "chrome", "--helper", helper, "--origin", kOrigin},
      {"diagnose", "--all-users", "--browser", "chrome", "--helper", helper, "--origin", kOrigin},
      {"uninstall", "--system", "--browser", "chrome"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    RunOptions o;
    o.argv = {"/usr/bin/strace",    "-f", "-qq", "-e", "trace=%file", "-o", trace, CurrentTarget().wine,
              CurrentTarget().admin};
    o.argv.insert(o.argv.end(), command.begin(), command.end());
    o.set_env = {"HOME=" + home.path()};
    o.timeout_ms = 120000;
    RunResult traced;
    std::string err;
    ASSERT_TRUE(testing::Run(o, &traced, &err)) << err;
    EXPECT_NE(traced.out.find("S-1-5-21-1-2-3-1004"), std::string::npos) << traced.out << traced.err;
    std::string looked;
    for (const std::string& l : Lines(ReadFile(trace))) {
      if (l.find("execve(") == std::string::npos &&
          l.find("dosdevices/unc/tolvane-test.invalid") != std::string::npos) {
        looked += l + "\n";
      }
    }
    EXPECT_EQ(looked, "") << traced.out;
  }
}

// Windows: a profile loaded in HKEY_USERS (one made here stands for
// another account's) keeps its key of ours after the machine's are gone:
// said with the fix that deletes the key and the manifest it names, both
// left until that fix is run.
TEST(UninstallAsRoot, SaysWhichProfilesRegistrationsAreLeftOnWindows) {
  if (!CurrentTarget().windows()) GTEST_SKIP() << "the Linux case runs in a private root";
  TempDir bin, home;
  const std::string other = "HKEY_USERS\\S-1-5-21-1-2-3-1003";
  const std::string key = other + "\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.tolvane.helper";
  auto reg = [&](const std::vector<std::string>& args) { return RunHelper({.args = args, .program = "reg"}, home); };
  struct Gone {
    std::function<RunResult(const std::vector<std::string>&)> reg;
    std::string key;
    ~Gone() { reg({"delete", key, "/f", "/reg:64"}); }
  } gone{reg, other};
  const std::string gone_helper = bin.WinPath() + "\\gone\\tolvane-helper.exe";
  bin.Write("left.json", "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": " +
                             JsonText(gone_helper) + ", \"type\": \"stdio\", \"allowed_origins\": [\"" + kOrigin + "\"]}");
  const std::string manifest = bin.WinPath() + "\\left.json";
  ASSERT_EQ(reg({"add", key, "/ve", "/d", manifest, "/f", "/reg:64"}).status, 0);
  RunResult r = RunHelper({.args = {"uninstall", "--system", "--browser", "chrome"}, .program = CurrentTarget().admin},
                          home);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string fix = "reg delete " + key + " /f /reg:64 && del /f /q " + manifest;
  EXPECT_NE(r.out.find("warn chrome: S-1-5-21-1-2-3-1003: per-user registration " + key + " is left (manifest " +
                       manifest + "), naming " + gone_helper + "; uninstall changes nothing of "
                       "another account's\n       fix: " + fix + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(reg({"query", key, "/reg:64"}).status, 0) << "the key was deleted";
  EXPECT_TRUE(Exists(bin.path() + "/left.json")) << "the manifest was removed";

  // A key that names a manifest on a server: never opened, which would
  // sign this account in to the server the other account named.
  const std::string remote = "\\\\tolvane-test.invalid\\share\\com.tolvane.helper.json";
  ASSERT_EQ(reg({"add", key, "/ve", "/d", remote, "/f", "/reg:64"}).status, 0);
  r = RunHelper({.args = {"uninstall", "--system", "--browser", "chrome"}, .program = CurrentTarget().admin}, home);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("warn accounts: S-1-5-21-1-2-3-1003: per-user registrations not read: the key names " + remote +
                       ", a network or device path, which is not opened as another account's data\n"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(reg({"add", key, "/ve", "/d", manifest, "/f", "/reg:64"}).status, 0);
  r = RunHelper({.args = {"/c", fix}, .program = "cmd"}, home);
  EXPECT_EQ(r.status, 0) << fix << "\n" << r.out << r.err;
  EXPECT_NE(reg({"query", key, "/reg:64"}).status, 0) << "the fix left the key";
  EXPECT_FALSE(Exists(bin.path() + "/left.json")) << "the fix left the manifest";
}

}  // namespace
}  // namespace tolvane::testing
