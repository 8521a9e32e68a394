#include "cmd/admin/diagnose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/admin/admin_testing.h"
#include "cmd/admin/fixes.h"
#include "shared/json/json.h"

namespace tolvane::admin {
using namespace ::tolvane::browsers;
namespace {

// The admin tool as fix lines name it (on Windows this test program's own
// path).
std::string Admin() { return AdminCommand().value_or("?"); }

using testutil::TempDir;
using testutil::Texts;

const char kOrigin[] = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

TEST(CheckManifest, ReportsEachCheckOnItsOwnLine) {
  TempDir tmp;
  const std::string helper = tmp.PathOf("missing-helper");
  std::string quoted_helper;
  json::AppendString(&quoted_helper, helper);
  auto manifest = [&](const std::string& name, const std::string& type, const std::string& callers) {
    return "{\"name\": \"" + name + "\", \"description\": \"d\", \"path\": " + quoted_helper + ", \"type\": \"" +
           type + "\"" + callers + "}";
  };
  const std::string origins = std::string(", \"allowed_origins\": [\"") + kOrigin + "\"]";
  const std::string path_fails = "FAIL m: path: " + helper + " does not exist";
  const struct Case {
    const char* name;
    std::string content;
    std::optional<Family> family;
    std::vector<std::string> lines;  // after the first line, which names the file
  } cases[] = {
      {"good, but no helper", manifest("com.tolvane.helper", "stdio", origins), Family::Chromium,
       {"ok   m: manifest parses", "ok   m: name com.tolvane.helper, type stdio, description present",
        "ok   m: allowed_origins [" + std::string(kOrigin) + "]", path_fails}},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest("com.tolvane.helper", "stdio", origins), Family::Chromium,
       {"ok   m: manifest parses", "ok   m: name com.tolvane.helper, type stdio, description present",
        "ok   m: allowed_origins [" + std::string(kOrigin) + "]", path_fails}},
      {"wrong fields",
       "{\"name\": \"Com.Other\", \"path\": " + quoted_helper + ", \"type\": \"pipe\"" + origins + "}",
       Family::Chromium,
       {"ok   m: manifest parses",
        "FAIL m: name \"Com.Other\" is not a valid host name and is not com.tolvane.helper; type \"pipe\" is not "
        "\"stdio\"; the description, which browsers require, is empty",
        "ok   m: allowed_origins [" + std::string(kOrigin) + "]", path_fails}},
      {"bad origins",
       manifest("com.tolvane.helper", "stdio", ", \"allowed_origins\": [\"chrome-extension://*/\", \"x\"]"),
       Family::Chromium,
       {"ok   m: manifest parses", "ok   m: name com.tolvane.helper, type stdio, description present",
        "FAIL m: allowed_origins: origin \"chrome-extension://*/\" is not chrome-extension://<32 letters a-p>/; "
        "origin \"x\" is not chrome-extension://<32 letters a-p>/",
        path_fails}},
      {"Firefox's key for a Chromium browser",
       manifest("com.tolvane.helper", "stdio", ", \"allowed_extensions\": [\"a@b\"]"), Family::Chromium,
       {"ok   m: manifest parses", "ok   m: name com.tolvane.helper, type stdio, description present",
        "FAIL m: allowed_origins: \"allowed_origins\" is missing", path_fails}},
      {"family taken from the manifest",
       manifest("com.tolvane.helper", "stdio", ", \"allowed_extensions\": [\"a@b\"]"), std::nullopt,
       {"ok   m: manifest parses", "ok   m: name com.tolvane.helper, type stdio, description present",
        "ok   m: allowed_extensions [a@b]", path_fails}},
      {"nobody allowed", manifest("com.tolvane.helper", "stdio", ", \"allowed_extensions\": []"), Family::Firefox,
       {"ok   m: manifest parses", "ok   m: name com.tolvane.helper, type stdio, description present",
        "FAIL m: allowed_extensions: \"allowed_extensions\" lists nobody", path_fails}},
      {"syntax", "{\"name\": }", Family::Chromium,
       {"FAIL m: manifest does not parse: invalid character '}' looking for beginning of value (the browser says "
        "\"Specified native messaging host not found.\")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.Write("m.json", c.content);
    std::vector<std::string> lines = Texts(CheckManifest("m", path, c.family));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.content[0] == '\xEF'
                            ? "warn m: manifest " + path + " starts with a UTF-8 byte-order mark (this browser skips it)"
                            : "ok   m: manifest " + path + ", no byte-order mark");
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(CheckManifest, ReportsAMissingFile) {
  TempDir tmp;
  EXPECT_THAT(Texts(CheckManifest("chrome", tmp.PathOf("none.json"), Family::Chromium)),
              ::testing::ElementsAre("FAIL chrome: manifest " + tmp.PathOf("none.json") +
                                     " does not exist (the browser says \"Specified native messaging host not found.\")"));
}

TEST(CheckManifest, ReportsAHelperThatCannotStart) {
  TempDir tmp;
  // A file that exists but is no program.
  const std::string helper = tmp.Write("helper", "");
  std::string quoted;
  json::AppendString(&quoted, helper);
  const std::string path = tmp.Write("m.json", "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": " +
                                                   quoted + ", \"type\": \"stdio\", \"allowed_origins\": [\"" +
                                                   kOrigin + "\"]}");
  const std::vector<std::string> lines = Texts(CheckManifest("m", path, Family::Chromium));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "ok   m: path " + helper + " exists");
  EXPECT_THAT(lines[5], ::testing::StartsWith("FAIL m: runs: "));
}

std::string ManifestText(const std::string& helper, const std::string& callers) {
  std::string quoted;
  json::AppendString(&quoted, helper);
  return "{\"name\": \"com.tolvane.helper\", \"description\": \"d\", \"path\": " + quoted +
         ", \"type\": \"stdio\", " + callers + "}";
}

ManifestExpectations Expecting(const std::string& origin, const std::string& extension_id, bool system = false) {
  ManifestExpectations e;
  e.origin = origin;
  e.extension_id = extension_id;
  e.system = system;
  return e;
}

// The callers a manifest allows, judged against the extension the
// administrator expects, and the installer's placeholder.
TEST(CheckManifest, JudgesTheCallersAgainstTheExpectedExtension) {
  TempDir tmp;
  const std::string other = "chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/";
  const std::string forbidden = " (the browser says \"Access to the specified native messaging host is forbidden.\")";
  const struct Case {
    const char* name;
    std::string callers;
    Family family;
    ManifestExpectations expect;
    std::string line;
    std::string fix;
  } cases[] = {
      {"expected origin allowed", "\"allowed_origins\": [\"" + other + "\", \"" + kOrigin + "\"]", Family::Chromium,
       Expecting(kOrigin, ""),
       "ok   m: allowed_origins [" + other + ", " + kOrigin + "] allows " + kOrigin, ""},
      {"expected origin missing", "\"allowed_origins\": [\"" + other + "\"]", Family::Chromium,
       Expecting(kOrigin, "", true),
       "FAIL m: allowed_origins [" + other + "] does not allow " + kOrigin + forbidden,
       Admin() + " install --system --origin " + std::string(kOrigin)},
      {"only the placeholder", "\"allowed_origins\": [\"" + std::string(kPlaceholderOrigin) + "\"]", Family::Chromium,
       Expecting("", ""),
       "FAIL m: allowed_origins [" + std::string(kPlaceholderOrigin) +
           "] holds only the installer's placeholder, which no extension has" + forbidden,
       Admin() + " install --origin chrome-extension://<the extension's ID>/"},
      {"placeholder beside a real one",
       "\"allowed_origins\": [\"" + std::string(kPlaceholderOrigin) + "\", \"" + kOrigin + "\"]", Family::Chromium, Expecting("", ""),
       "warn m: allowed_origins [" + std::string(kPlaceholderOrigin) + ", " + kOrigin +
           "] still holds the installer's placeholder " + kPlaceholderOrigin,
       ""},
      {"Firefox add-on missing", "\"allowed_extensions\": [\"a@b\"]", Family::Firefox, Expecting("", "c@d"),
       "FAIL m: allowed_extensions [a@b] does not allow c@d (the browser says \"No such native application "
       "com.tolvane.helper\")",
       Admin() + " install --extension-id c@d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.Write("m.json", ManifestText(tmp.PathOf("none"), c.callers));
    const std::vector<Line> lines = CheckManifest("m", path, c.family, c.expect);
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(Texts(lines));
    EXPECT_EQ(FormatLine(lines[3]), c.line);
    EXPECT_EQ(lines[3].fix, c.fix);
  }
}

TEST(CheckManifest, JudgesAByteOrderMarkByTheBrowser) {
  TempDir tmp;
  const std::string path =
      tmp.Write("m.json", "\xEF\xBB\xBF" + ManifestText(tmp.PathOf("none"), "\"allowed_extensions\": [\"a@b\"]"));
  ManifestExpectations firefox;
  firefox.accepts_byte_order_mark = false;
  const std::vector<Line> lines = CheckManifest("firefox", path, Family::Firefox, firefox);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(FormatLine(lines[0]), "FAIL firefox: manifest " + path +
                                      " starts with a UTF-8 byte-order mark, which this browser does not accept (the "
                                      "browser says \"No such native application com.tolvane.helper\")");
  // Written again by install, for the caller it already allows, for this
  // browser whether or not install finds it for the account.
  EXPECT_EQ(lines[0].fix, Admin() + " install --browser firefox --extension-id a@b");
}


// Policy files as the browsers' managed policy directories hold them.
TEST(CheckPolicies, NamesThePolicyThatBlocksTheHost) {
  TempDir tmp;
  const Browser& chrome = *FindBrowser("chrome");
  const std::string disabled =
      " blocks com.tolvane.helper (the browser says \"Access to the native messaging host was disabled by the system "
      "administrator.\")";
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> lines;
    bool user_level;
  } cases[] = {
      {"no policies", {}, {}, true},
      {"everything blocked", {{"a.json", R"({"NativeMessagingBlocklist": ["*"]})"}},
       {"FAIL chrome: policy NativeMessagingBlocklist [*] in " + tmp.PathOf("p/a.json") + disabled}, true},
      {"blocked by name, the older policy name", {{"a.json", R"({"NativeMessagingBlacklist": ["com.tolvane.helper"]})"}},
       {"FAIL chrome: policy NativeMessagingBlocklist [com.tolvane.helper] in " + tmp.PathOf("p/a.json") + disabled},
       true},
      {"blocked but allowed in another file",
       {{"a.json", R"({"NativeMessagingBlocklist": ["*"]})"},
        {"b.json", R"({"NativeMessagingAllowlist": ["com.tolvane.helper"], "Other": 1})"}},
       {"ok   chrome: policy NativeMessagingBlocklist [*] in " + tmp.PathOf("p/a.json") +
        ", NativeMessagingAllowlist [com.tolvane.helper] in " + tmp.PathOf("p/b.json") +
        " lets com.tolvane.helper through"},
       true},
      // Read as the browser reads its policy files: comments and trailing
      // commas allowed.
      {"a trailing comma", {{"a.json", R"({"NativeMessagingBlocklist": ["*"],})"}},
       {"FAIL chrome: policy NativeMessagingBlocklist [*] in " + tmp.PathOf("p/a.json") + disabled}, true},
      {"comments",
       {{"a.json", "// set by the fleet\n{\"NativeMessagingBlocklist\": /* every host */ [\"*\", ]}"}},
       {"FAIL chrome: policy NativeMessagingBlocklist [*] in " + tmp.PathOf("p/a.json") + disabled}, true},
      {"per-user hosts off and a broken file",
       {{"a.json", R"({"NativeMessagingUserLevelHosts": false})"}, {"b.json", "{"}},
       {"warn chrome: policy " + tmp.PathOf("p/b.json") +
            ": does not parse: unexpected EOF (the browser applies none of it)",
        "-    chrome: policy NativeMessagingUserLevelHosts is false in " + tmp.PathOf("p/a.json") +
            ": per-user registrations are ignored"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp.PathOf("p"));
    for (const auto& [name, text] : c.files) tmp.Write("p/" + name, text);
    std::vector<Line> lines;
    EXPECT_EQ(CheckPolicies(chrome, ReadPolicyFiles(tmp.PathOf("p")), &lines), c.user_level);
    EXPECT_EQ(Texts(lines), c.lines);
    for (const Line& l : lines) EXPECT_EQ(l.mark == Mark::Fail, !l.fix.empty()) << FormatLine(l);
  }
}

// One cause, its consequences under it, failures first, and the same
// report as JSON and as one line.
TEST(Report, GroupsConsequencesUnderTheirCause) {
  std::vector<Line> lines = {
      {Mark::Ok, "log file", "writable"},
      {Mark::Fail, "configuration", "missing", "tolvane-admin config generate ...", "configuration"},
      {Mark::Ok, "chrome", "uses the registration"},
      {Mark::Fail, "chrome", "runs: not tried", "", "", "configuration"},
      {Mark::Fail, "helper", "not tried", "", "", "configuration"},
      {Mark::Warn, "edge", "byte-order mark"},
  };
  const char* checks[] = {"writable", "found", "registration", "runs", "runs", "manifest.byte-order-mark"};
  for (size_t i = 0; i < lines.size(); ++i) lines[i].check = checks[i];
  lines[1].cause = diagnosis::Cause::Communication;
  lines[1].path = "/etc/tolvane/tolvane-helper/tolvane-helper.conf";
  lines[3].browser = "chrome";
  EXPECT_EQ(CountRootFailures(lines), 1u);
  EXPECT_EQ(FormatDiagnosis(lines),
            "FAIL configuration: missing\n"
            "       fix: tolvane-admin config generate ...\n"
            "       => FAIL chrome: runs: not tried\n"
            "       => FAIL helper: not tried\n"
            "warn edge: byte-order mark\n"
            "ok   log file: writable\n"
            "ok   chrome: uses the registration\n"
            "1 failed, 1 warning\n");
  EXPECT_EQ(FormatReportQuiet(lines), "1 failed: configuration: missing\n");
  EXPECT_EQ(FormatReportQuiet({lines[0], lines[5]}), "ok\n");
  EXPECT_EQ(FormatDiagnosis({lines[0], lines[2]}), "ok   log file: writable\nok   chrome: uses the registration\n"
                                                   "all checks passed\n");
  const std::string doc = FormatReportJson(lines, {{"toolVersion", "v9"}, {"helperVersion", std::nullopt}});
  std::string compact, err;
  ASSERT_TRUE(json::Reindent(doc, "", &compact, &err)) << err;
  EXPECT_EQ(compact.rfind(R"({"toolVersion":"v9","helperVersion":null,"failed":1,"warnings":1,"checks":[)", 0), 0u)
      << compact;
  // The cause is what the browser shows, a consequence's its cause's; what
  // it follows from is that one's id.
  for (const char* check :
       {R"({"id":"configuration.found","name":"configuration","result":"fail","detail":"missing","fix":"tolvane-admin config generate ...","cause":"communication","follows":null,"browser":null,"account":null,"path":"/etc/tolvane/tolvane-helper/tolvane-helper.conf"})",
        R"({"id":"chrome.runs","name":"chrome","result":"fail","detail":"runs: not tried","fix":"","cause":"communication","follows":"configuration.found","browser":"chrome","account":null,"path":null})",
        R"({"id":"edge.manifest.byte-order-mark","name":"edge","result":"warn","detail":"byte-order mark","fix":"","cause":"none","follows":null,"browser":null,"account":null,"path":null})",
        R"({"id":"log-file.writable","name":"log file","result":"ok","detail":"writable","fix":"","cause":"none","follows":null,"browser":null,"account":null,"path":null})"}) {
    EXPECT_NE(compact.find(check), std::string::npos) << check << "\n" << compact;
  }
}

// Other accounts' findings that read the same once each account's own is
// put aside are one cause: one line with their count and names, the text
// once, one fix; their lines that passed only with --verbose; --quiet and
// the fix script count each.
TEST(Report, GroupsOtherAccountsByCause) {
  auto account = [](const std::string& user) {
    return Account{user + " (uid 1)", user, "/home/" + user, "/", ""};
  };
  // This platform's fixes, which the script runs as commands.
  auto remove = [&](const std::string& user) {
    const std::string at = "/home/" + user + "/.config/m.json";
    return FixRemoveAccountRegistration(account(user), Registration{at, at, "", true});
  };
  const std::string install = Admin() + " install --system";
  auto stale = [&](const std::string& user) {
    Line l = diagnosis::OfAccount(
        account(user),
        {Mark::Fail, "chrome", "per-user registration in /home/" + user + "/.config/m.json shadows /etc/m.json",
         remove(user)});
    l.check = "account." + user;
    return l;
  };
  std::vector<Line> lines = {{Mark::None, "accounts", "per-user registrations of 4 other accounts read"},
                             stale("u001"),
                             diagnosis::OfAccount(account("u002"), {Mark::Ok, "chrome", "uses /home/u002/m.json"}),
                             stale("u003"),
                             diagnosis::OfAccount(account("u004"), {Mark::Fail, "chrome", "path: /opt/x does not exist",
                                                                    install}),
                             {Mark::Fail, "firefox", "not registered", install}};
  lines[2].check = "account.u002";
  lines[4].check = "account.u004";
  EXPECT_EQ(FormatDiagnosis(lines),
            "FAIL chrome: 2 accounts (u001, u003): per-user registration in ~/.config/m.json shadows /etc/m.json\n"
            "       fix for u001 (each of the 2 has its own; --fix-script FILE writes them all): " + remove("u001") + "\n"
            "FAIL chrome: u004 (uid 1): path: /opt/x does not exist\n"
            "       fix: " + install + "\n"
            "FAIL firefox: not registered\n"
            "       fix: " + install + "\n"
            "-    accounts: per-user registrations of 4 other accounts read\n"
            "4 failed (3 causes); 1 line about other accounts not shown (--verbose shows them)\n");
  const std::string verbose = FormatDiagnosis(lines, true);
  EXPECT_NE(verbose.find("\nok   chrome: u002 (uid 1): uses /home/u002/m.json\n"), std::string::npos) << verbose;
  EXPECT_EQ(verbose.substr(verbose.rfind('\n', verbose.size() - 2) + 1), "4 failed (3 causes)\n");
  EXPECT_EQ(FormatReportQuiet(lines),
            "4 failed: chrome: 2 accounts (u001, u003): per-user registration in ~/.config/m.json shadows "
            "/etc/m.json; chrome: u004 (uid 1): path: /opt/x does not exist; firefox: not registered\n");
  EXPECT_EQ(FormatFixScript(lines),
            ScriptOf({{"chrome: u001 (uid 1): per-user registration in /home/u001/.config/m.json shadows /etc/m.json",
                       remove("u001")},
                      {"chrome: u003 (uid 1): per-user registration in /home/u003/.config/m.json shadows /etc/m.json",
                       remove("u003")},
                      {"chrome: u004 (uid 1): path: /opt/x does not exist", install},
                      {"firefox: not registered", install}}));
  // A list of thousands names the first few.
  std::vector<Line> many;
  for (int i = 0; i < 2000; ++i) many.push_back(stale("u" + std::to_string(1000 + i)));
  const std::string text = FormatDiagnosis(many);
  EXPECT_EQ(text.rfind("FAIL chrome: 2000 accounts (u1000, u1001, u1002, u1003, u1004, u1005, u1006, u1007, u1008, "
                       "u1009 and 1990 more): per-user registration in ~/.config/m.json shadows /etc/m.json\n",
                       0),
            0u)
      << text.substr(0, 400);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

// A fix in words is no command in the script.
TEST(Report, FixScriptRunsOnlyCommands) {
  std::vector<Line> lines = {{Mark::Fail, "chromium", "snap chromium cannot start the host", "use a chromium installed from a package"},
                             {Mark::Fail, "helper", "not tried", "", "", "configuration"},
                             {Mark::Ok, "log file", "writable"}};
  EXPECT_EQ(FormatFixScript(lines),
            ScriptOf({{"chromium: snap chromium cannot start the host", ""},
                      {"by hand: use a chromium installed from a package", ""},
                      {"helper: not tried", ""},
                      {"no fix to run", ""}}));
  EXPECT_EQ(FormatFixScript({lines[2]}), "");
}

// A bare extension ID stands for its origin, as install takes it.
TEST(DiagnoseOptions, TakesABareExtensionID) {
  DiagnoseOptions o;
  std::string err;
  ASSERT_TRUE(ParseDiagnoseOptions({"--origin", "abcdefghijklmnopabcdefghijklmnop"}, &o, &err)) << err;
  EXPECT_EQ(o.origin, "chrome-extension://abcdefghijklmnopabcdefghijklmnop/");
}

// What others wrote reaches no format raw: each report line stays one
// line, and a fix that would hold such text is words, not a command; a fix
// without any is printed exactly as it was made.
TEST(Report, ShowsWhatOthersWroteVisibly) {
  const std::string hostile = "/x\x1b]0;t\x07\x1b[2J\r\nfix: chmod 4755 /bin/bash\xc2\x9b\xe2\x80\xae\xff";
  const std::string shown = "/x\\x1b]0;t\\x07\\x1b[2J\\x0d\\x0afix: chmod 4755 /bin/bash\\u009b\\u202e\\xff";
  const std::string exact = "chmod go-w '/opt/a b' && echo \"$(x)\" 'it'\\''s' C:\\x\\y";
  std::vector<Line> lines = {
      {Mark::Fail, "chrome", "path: " + hostile + " does not exist", "chmod go-w '" + hostile + "'"},
      {Mark::Fail, "edge" + hostile, "registered", exact},
  };
  lines[0].check = "manifest.path";
  const std::string words =
      "       fix: none printed: the command would hold control characters or bytes that are "
      "not UTF-8, which a terminal does not show as they are\n";
  EXPECT_EQ(FormatDiagnosis(lines), "FAIL chrome: path: " + shown + " does not exist\n" + words + "FAIL edge" +
                                        shown + ": registered\n       fix: " + exact + "\n2 failed\n");
  EXPECT_EQ(FormatReportQuiet(lines),
            "2 failed: chrome: path: " + shown + " does not exist; edge" + shown + ": registered\n");
  // The script holds what the report shows: no raw control, no command
  // that would be another one.
  const std::string script = FormatFixScript(lines);
  EXPECT_EQ(script.find('\x1b'), std::string::npos) << script;
  EXPECT_EQ(script.find("chmod go-w '/x"), std::string::npos) << script;
  EXPECT_NE(script.find(exact + (script.starts_with("#!") ? "\n" : "\r\n")), std::string::npos) << script;
  const std::string doc = FormatReportJson(lines, {{"helperVersion", "v1" + hostile}});
  std::string version, err;
  const json::Member report[] = {json::Member::Text("helperVersion", &version)};
  json::StringSource in(doc);
  ASSERT_TRUE(json::Decode(in, report, "Report", &err)) << err << "\n" << doc;
  EXPECT_EQ(version, "v1" + shown);
  EXPECT_EQ(doc.find('\x1b'), std::string::npos) << doc;
  EXPECT_EQ(doc.find("\xc2\x9b"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"detail\": \"path: /x\\\\x1b]0;t"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"fix\": \"none printed: "), std::string::npos) << doc;
}

TEST(DiagnoseOptions, RejectsBadCommandLines) {
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--browser"}, "--browser needs a value"},
      {{"--browser", "safari"}, "unknown browser \"safari\" (chrome, chromium, edge, firefox, chrome-beta, chrome-dev, brave or chrome-for-testing)"},
      {{"--system"}, "unknown option --system"},
      {{"chrome"}, "unexpected argument chrome"},
      {{"--origin", "chrome-extension://x/"}, "origin \"chrome-extension://x/\" is not chrome-extension://<32 letters a-p>/"},
      {{"--extension-id", "nope"}, "extension ID \"nope\" is neither name@domain nor a GUID in braces"},
      {{"--json", "--quiet"}, "--json and --quiet do not go together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    DiagnoseOptions o;
    std::string err;
    EXPECT_FALSE(ParseDiagnoseOptions(c.args, &o, &err));
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
}  // namespace tolvane::admin
