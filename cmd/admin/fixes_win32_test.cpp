#include "cmd/admin/fixes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "cmd/admin/admin_testing.h"
#include "cmd/admin/diagnose.h"
#include "shared/json/json.h"
#include "shared/os/win32.h"

namespace tolvane::admin {
namespace {

using testutil::ReadFile;
using testutil::TempDir;

// The manifest path of the report: Windows makes it C:\other\helper.exe,
// and a quote in it once ended the word so that cmd.exe ran the echo.
const char kInjecting[] = "C:\\other\\x\" & echo INJECTED & \"\\..\\helper.exe";

TEST(ShellWord, QuotesOnlyWhatCmdWouldChangeAndRefusesWhatItCannotBeGiven) {
  const struct Case {
    std::string word;
    std::optional<std::string> quoted;
  } cases[] = {
      {"C:\\ProgramData\\Tolvane\\tolvane-helper\\tolvane-helper.conf",
       "C:\\ProgramData\\Tolvane\\tolvane-helper\\tolvane-helper.conf"},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},
      {"C:\\Users\\Jos\xc3\xa9", "C:\\Users\\Jos\xc3\xa9"},
      {"C:\\Program Files\\Tolvane", "\"C:\\Program Files\\Tolvane\""},
      {"ACME & Co", "\"ACME & Co\""},
      {"C:\\a^b", "\"C:\\a^b\""},
      {"C:\\Program Files (x86)", "\"C:\\Program Files (x86)\""},
      {"a;b,c=d", "\"a;b,c=d\""},
      // The C runtime would read the closing quote as escaped.
      {"C:\\a b\\", "\"C:\\a b\\\\\""},
      {"", "\"\""},
      // %VAR% expands inside double quotes, and %% is no escape on a
      // command line; !VAR! expands where delayed expansion is on.
      {"%PATH%", std::nullopt},
      {"C:\\%HOMEPATH%", std::nullopt},
      {"100%", std::nullopt},
      {"C:\\Hi!", std::nullopt},
      {kInjecting, std::nullopt},
      {"a\"b", std::nullopt},
      {"a\r\nb", std::nullopt},
      {"a\tb", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellWord(c.word), c.quoted) << c.word;
}

TEST(PathWord, GivesOnlyFullCanonicalPaths) {
  const struct Case {
    std::string path;
    std::optional<std::string> word;
  } cases[] = {
      {"C:\\ProgramData\\Tolvane", "C:\\ProgramData\\Tolvane"},
      {"C:\\Program Files\\Tolvane\\tolvane-helper.exe", "\"C:\\Program Files\\Tolvane\\tolvane-helper.exe\""},
      {"C:\\", "C:\\"},
      {"\\\\server\\share\\a b", "\"\\\\server\\share\\a b\""},
      {"C:\\a & b", "\"C:\\a & b\""},
      // What Windows makes whole names another file.
      {"C:\\a\\..\\b", std::nullopt},
      {"C:\\a\\.\\b", std::nullopt},
      {"C:\\a.", std::nullopt},
      {"C:\\a.\\b", std::nullopt},
      {"C:\\a \\b", std::nullopt},
      {"C:\\a\\", std::nullopt},
      {"C:\\a\\\\b", std::nullopt},
      {"C:/a", std::nullopt},
      {"a\\b", std::nullopt},
      {"C:a", std::nullopt},
      {"", std::nullopt},
      {"C:\\a*", std::nullopt},
      {"\\\\?\\C:\\a", std::nullopt},
      {"\\\\.\\C:\\a", std::nullopt},
      {"C:\\a:stream", std::nullopt},
      {kInjecting, std::nullopt},
      {"C:\\%HOMEPATH%", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PathWord(c.path), c.word) << c.path;
}

// Access is changed with icacls and the well-known SIDs, so that the
// commands work in every language; the installer, not a list, keeps the
// callers.
TEST(Fixes, AreIcaclsCommandsWithWellKnownSids) {
  EXPECT_EQ(FixForeignOwner({"C:\\a", "C:\\a\\b"}),
            "icacls C:\\a /setowner *S-1-5-32-544 && icacls C:\\a\\b /setowner *S-1-5-32-544");
  EXPECT_EQ(FixClosedToOthers({"C:\\a"}), "icacls C:\\a /grant *S-1-5-32-545:RX");
  EXPECT_EQ(FixNotExecutable("C:\\a\\tolvane-helper.exe"), "");
  EXPECT_EQ(PackageCallerFix("C:\\Program Files\\Tolvane\\tolvane-helper\\tolvane-helper.exe", "a@b.c"), "");
  EXPECT_EQ(FixPolicyAllowHost("HKLM\\Software\\Policies\\Google\\Chrome"),
            "reg add HKLM\\Software\\Policies\\Google\\Chrome\\NativeMessagingAllowlist /v 1 /t REG_SZ /d "
            "com.tolvane.helper /f /reg:64");
}

// A path with no exact word gets words, for every path a fix names: not a
// command that does part of the work.
TEST(Fixes, AreWordsWhereAPathHasNoExactWord) {
  for (const std::string& fix :
       {FixForeignOwner({"C:\\a", kInjecting}), FixClosedToOthers({"C:\\%HOMEPATH%"}),
        FixOpenToOthers({"C:\\a\\..\\b"}), FixLogFile("C:\\x\"y"), FixPolicyAllowHost("HKCU\\%x%")}) {
    EXPECT_THAT(fix, ::testing::HasSubstr(" by hand")) << fix;
    EXPECT_THAT(fix, ::testing::HasSubstr("; no command is printed")) << fix;
    EXPECT_EQ(fix.find("icacls"), std::string::npos) << fix;
    EXPECT_EQ(fix.find("reg add"), std::string::npos) << fix;
  }
}

// A registration left after uninstall --system goes with its manifest,
// and no tolvane-admin is named: the key and the file it names, or words
// where either has no exact word.
TEST(Fixes, RemoveALeftRegistrationsKeyAndTheFileItNames) {
  const std::string key = "HKEY_USERS\\S-1-5-21-1-2-3-1001\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.tolvane.helper";
  const browsers::Account a{"S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1001", "C:\\Users\\alice", "S-1-5-21-1-2-3-1001", ""};
  const struct {
    const char* name;
    browsers::Registration r;
    std::string fix;  // "" for words
  } cases[] = {
      {"the key and its file", {key, "C:\\Users\\alice\\Tolvane\\com.tolvane.helper.json", "", true},
       "reg delete " + key + " /f /reg:64 && del /f /q C:\\Users\\alice\\Tolvane\\com.tolvane.helper.json"},
      {"a file with a blank", {key, "C:\\Users\\alice\\My Tolvane\\com.tolvane.helper.json", "", true},
       "reg delete " + key + " /f /reg:64 && del /f /q \"C:\\Users\\alice\\My Tolvane\\com.tolvane.helper.json\""},
      {"a key that names no manifest there", {key, "C:\\nowhere\\m.json", "the manifest it names does not exist", true},
       "reg delete " + key + " /f /reg:64"},
      {"a file that is not its own full path", {key, "C:\\Users\\alice\\..\\bob\\m.json", "", true}, ""},
      {"a file with a variable", {key, "C:\\Users\\%USERNAME%\\m.json", "", true}, ""},
      {"a key with a variable", {key + "%x%", "C:\\Users\\alice\\m.json", "", true}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fix = FixRemoveLeftRegistration(a, c.r);
    if (!c.fix.empty()) {
      EXPECT_EQ(fix, c.fix);
      continue;
    }
    EXPECT_THAT(fix, ::testing::HasSubstr(" by hand; no command is printed")) << fix;
    EXPECT_EQ(fix.find("reg delete"), std::string::npos) << fix;
  }
}

// diagnose's own fixes for the report's manifest: the helper it names
// exists once Windows has made the path whole, and a fix that registers the
// manifest again would name it with --helper.
TEST(Fixes, NameNoPathOfAManifestThatIsNotItsOwnFullPath) {
  TempDir tmp;
  tmp.Write("helper.exe", "");
  const std::string named = tmp.PathOf("x\" & echo INJECTED & \"\\..\\helper.exe");
  std::string quoted;
  json::AppendString(&quoted, named);
  const std::string manifest =
      tmp.Write("m.json", "{\"name\": \"com.other\", \"description\": \"d\", \"path\": " + quoted +
                              ", \"type\": \"stdio\", \"allowed_origins\": [\"" +
                              "chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"]}");
  const std::vector<Line> lines = CheckManifest("m", manifest, browsers::Family::Chromium);
  bool failed = false;
  for (const Line& l : lines) {
    failed = failed || l.mark == Mark::Fail;
    EXPECT_EQ(l.fix.find("INJECTED"), std::string::npos) << l.fix;
  }
  EXPECT_TRUE(failed) << "no line fails for the name com.other";
}

// cmd.exe, started in `dir`, with `args` after its name and `typed` on its
// standard input; its output lands in dir\out.txt. True once it has ended.
bool RunCmd(const std::string& dir, const std::wstring& args, const std::string& typed) {
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
  std::ofstream(dir + "\\typed.txt", std::ios::binary) << typed;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = ::CreateFileW(os::Widen(dir + "\\typed.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  HANDLE out = ::CreateFileW(os::Widen(dir + "\\out.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  std::wstring line = L"cmd.exe" + args;
  const bool started =
      in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
      ::CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, os::Widen(dir).c_str(), &si, &pi);
  if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  if (!started) return false;
  const bool ended = ::WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0;
  if (!ended) ::TerminateProcess(pi.hProcess, 1);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return ended;
}

// The arguments of each run of the stand-in for icacls, in order.
std::vector<std::vector<std::string>> Runs(const std::string& recorded) {
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> args;
  std::string arg;
  for (char c : recorded) {
    if (c == '\n') {
      runs.push_back(args);
      args.clear();
    } else if (c == '\0') {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += c;
    }
  }
  return runs;
}

// Every fix line that names a path is run as printed through cmd.exe, both
// as `cmd /c "<line>"` and typed into cmd (on its standard input, as a line
// pasted into a console is read), with a stand-in for icacls that records
// its arguments: icacls gets each path byte for byte, and nothing else runs
// (a word that ended early would let `echo INJECTED>marker` make the
// marker). Words run as a command start nothing either.
TEST(Fixes, CmdReadsEachPathBackExactlyAndRunsNothingElse) {
  TempDir tmp;
  const std::string dir = tmp.path();
  ASSERT_TRUE(PathWord(dir)) << dir << " is not a full path";
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const std::filesystem::path recorder = std::filesystem::path(self).parent_path() / "record_args.exe";
  std::error_code ec;
  std::filesystem::copy_file(recorder, std::filesystem::path(dir) / "icacls.exe", ec);
  ASSERT_FALSE(ec) << recorder.string() << ": " << ec.message();
  const std::string marker = dir + "\\marker", recorded = dir + "\\args.txt";
  // Runs `fix` both ways; each time icacls must have been given `runs`.
  auto expect_runs = [&](const std::string& fix, const std::vector<std::vector<std::string>>& runs) {
    const struct {
      const char* how;
      std::wstring args;
      std::string typed;
    } ways[] = {{"cmd /c", L" /c \"" + os::Widen(fix) + L"\"", ""}, {"typed", L"", fix + "\r\nexit\r\n"}};
    for (const auto& w : ways) {
      SCOPED_TRACE(w.how);
      std::remove(recorded.c_str());
      ASSERT_TRUE(RunCmd(dir, w.args, w.typed)) << fix;
      std::string out = ReadFile(dir + "\\out.txt");
      // Wine's cmd.exe now and then finds no icacls.exe beside it in a
      // fresh prefix, for a line it ran a moment before (CI, once): it
      // started nothing then, which is not what this test is about. Once
      // more, and only for that.
      if (!runs.empty() && !std::filesystem::exists(recorded) &&
          out.find("Can't recognize 'icacls ") != std::string::npos) {
        ASSERT_TRUE(RunCmd(dir, w.args, w.typed)) << fix;
        out = ReadFile(dir + "\\out.txt");
      }
      EXPECT_EQ(Runs(ReadFile(recorded)), runs) << fix << "\n" << out;
      EXPECT_FALSE(std::filesystem::exists(marker)) << fix << "\n" << out;
      std::filesystem::remove(marker, ec);
    }
  };
  const std::vector<std::string> open_args = {"/inheritance:r",   "/grant:r",  "*S-1-5-18:F", "*S-1-5-32-544:F",
                                              "*S-1-5-32-545:RX", "/remove:g", "*S-1-1-0",    "*S-1-5-11"};
  const struct {
    std::string name;  // of a folder in `dir`
    bool command;      // whether the fix is a command
  } cases[] = {
      {"plain", true},
      {"Program Files (x86)", true},
      {"a & echo INJECTED>marker & b", true},
      {"a && echo INJECTED>marker", true},
      {"a | echo INJECTED>marker", true},
      {"x) & echo INJECTED>marker & (y", true},
      {"a ^& b ^^ c^", true},
      {"semi;comma,eq=d", true},
      {"a'b`c@d~e#f$g[h]{i}+j", true},
      {"%HOMEPATH%", false},
      {"%TEMP% & echo INJECTED>marker", false},
      {"x\" & echo INJECTED>marker & \"\\..\\helper.exe", false},
      {"!HOMEPATH!", false},
      {"a\\..\\b", false},
      {"trailing dot.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "\\" + c.name;
    const std::string fix = FixOpenToOthers({path});
    EXPECT_EQ(fix.rfind("icacls ", 0) == 0, c.command) << fix;
    std::vector<std::string> expected = {path};
    expected.insert(expected.end(), open_args.begin(), open_args.end());
    expect_runs(fix,
                c.command ? std::vector<std::vector<std::string>>{expected} : std::vector<std::vector<std::string>>{});
  }
  // Several paths, each its own run.
  const std::string a = dir + "\\one & two", b = dir + "\\three";
  expect_runs(FixForeignOwner({a, b}), {{a, "/setowner", "*S-1-5-32-544"}, {b, "/setowner", "*S-1-5-32-544"}});
  // Words of other kinds, where the C runtime's reading of backslashes
  // before a quote counts too.
  for (const std::string word : {"a b\\", "C:\\Program Files\\", "ACME & Co", "x^y", "\\\\"}) {
    SCOPED_TRACE(word);
    expect_runs("icacls " + ShellWord(word).value(), {{word}});
  }
}

}  // namespace
}  // namespace tolvane::admin
