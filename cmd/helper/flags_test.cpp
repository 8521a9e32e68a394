#include "cmd/helper/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shared/os/os.h"
#include "shared/log/format.h"

namespace tolvane::helper {
namespace {

using Action = ParseOutcome::Action;

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "]";
  return s;
}

struct Want {
  std::string extension = "";
  std::string manifest_path = "";
  int64_t parent_window = 0;
  bool system_check = false;
};

void ExpectRun(const std::vector<std::string>& args, const Want& want) {
  SCOPED_TRACE(Joined(args));
  ParsedValues v;
  const ParseOutcome out = Parse(args, &v);
  ASSERT_EQ(out.action, Action::Run) << out.text;
  EXPECT_EQ(v.extension, want.extension);
  EXPECT_EQ(v.manifest_path, want.manifest_path);
  EXPECT_EQ(v.parent_window, want.parent_window);
  EXPECT_EQ(v.system_check, want.system_check);
}

void ExpectReject(const std::vector<std::string>& args, const std::string& text) {
  SCOPED_TRACE(Joined(args));
  ParsedValues v;
  const ParseOutcome out = Parse(args, &v);
  EXPECT_EQ(out.action, Action::Reject);
  EXPECT_EQ(out.text, text);
}

const char kUsage[] =
    "usage: tolvane-helper [<flags>] [<extension>] [<manifest_path>]\n"
    "\n"
    "TOLVANE-HELPER\n"
    "\n"
    "Flags:\n"
    "  --help                         Show context-sensitive help (also try --help-long and --help-man).\n"
    "  --parent-window=PARENT-WINDOW  parent window handle\n"
    "  --[no-]system-check            Check config and permissions\n"
    "\n"
    "Args:\n"
    "  [<extension>]      Extension that is calling\n"
    "  [<manifest_path>]  Native messaging manifest path from which the extension is calling.\n";

TEST(Parse, AcceptedCommandLines) {
  const struct Case {
    std::vector<std::string> args;
    Want want;
  } cases[] = {
      {{}, {}},
      {{"chrome-extension://abcdef/", "--parent-window=1234"}, {"chrome-extension://abcdef/", "", 1234}},
      {{"--parent-window=12.9"}, {"", "", 12}},
      {{"--parent-window", "7", "ext"}, {"ext", "", 7}},
      {{"--parent-window=-5"}, {"", "", -5}},
      {{"--no-system-check"}, {}},
      {{"--system-check"}, {"", "", 0, true}},
      // An on/off flag takes no value: "false" is the next positional word.
      {{"--system-check=false"}, {"false", "", 0, true}},
      {{"--system-check=a", "b"}, {"a", "b", 0, true}},
      {{"--no-system-check=x"}, {"x"}},
      {{"--", "--system-check"}, {"--system-check"}},
      {{"--", "-x", "@no-such-file"}, {"-x", "@no-such-file"}},
      {{"--", "--", "b"}, {"--", "b"}},
      {{"--", "@"}, {"@"}},
      {{"--", "--help"}, {"--help"}},
      {{"--", "--help-long"}, {"--help-long"}},
      {{"-"}, {"-"}},
      {{"", "x"}, {"", "x"}},
      {{"a", "--system-check", "b", "--parent-window", "3"}, {"a", "b", 3, true}},
      {{"--no-help"}, {}},
      {{"--no-help-long"}, {}},
      {{"key=value"}, {"key=value"}},
  };
  for (const Case& c : cases) ExpectRun(c.args, c.want);
}

TEST(Parse, Rejections) {
  const struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--parent-window"}, "expected argument for flag '--parent-window'"},
      {{"ext", "--parent-window"}, "expected argument for flag '--parent-window'"},
      {{"--parent-window", "-5"}, "expected argument for flag '--parent-window'"},
      {{"--parent-window", "-"}, "expected argument for flag '--parent-window'"},
      {{"--parent-window", "--", "5"}, "expected argument for flag '--parent-window'"},
      {{"--parent-window=abc"}, "parent-window: invalid number \"abc\""},
      {{"--parent-window", ""}, "parent-window: invalid number \"\""},
      {{"a", "b", "c"}, "unexpected c"},
      {{"--system-check=a", "b", "c"}, "unexpected c"},
      {{"--version"}, "unknown long flag '--version'"},
      {{"--version=1"}, "unknown long flag '--version'"},
      {{"--no-parent-window"}, "unknown long flag '--no-parent-window'"},
      {{"--no-parent-window=3"}, "unknown long flag '--no-parent-window'"},
      {{"--no-"}, "unknown long flag '--no-'"},
      {{"--no-no-system-check"}, "unknown long flag '--no-no-system-check'"},
      {{"--extension"}, "unknown long flag '--extension'"},
      {{"--System-Check"}, "unknown long flag '--System-Check'"},
      {{"-h"}, "unknown short flag '-h'"},
      {{"-hx"}, "unknown short flag '-h'"},
      {{"-\xc3\xa9t\xc3\xa9"}, "unknown short flag '-\xc3\xa9'"},
      {{"---x"}, "unknown long flag '---x'"},
      {{"--system-check", "--system-check"}, "flag 'system-check' cannot be repeated"},
      {{"--system-check", "--no-system-check"}, "flag 'system-check' cannot be repeated"},
      {{"--parent-window=1", "--parent-window=2"}, "flag 'parent-window' cannot be repeated"},
      {{"@"}, "expected @ file to expand arguments from"},
      // The first unrecognisable word decides, whatever stands before it.
      {{"--system-check", "--system-check", "-x"}, "unknown short flag '-x'"},
      {{"--parent-window=abc", "a", "b", "c"}, "unexpected c"},
      {{"-x", "--version"}, "unknown short flag '-x'"},
      {{"--version", "-x"}, "unknown long flag '--version'"},
      {{"--help", "-x"}, "unknown short flag '-x'"},
      {{"--help", "a", "b", "c"}, "unexpected c"},
      {{"-x", "@"}, "unknown short flag '-x'"},
      // Among storable words, the first unstorable value in word order.
      {{"--parent-window=abc", "--system-check", "--system-check"}, "parent-window: invalid number \"abc\""},
      {{"--system-check", "--system-check", "--parent-window=abc"}, "flag 'system-check' cannot be repeated"},
      {{"--parent-window=1", "--parent-window=abc"}, "flag 'parent-window' cannot be repeated"},
  };
  for (const Case& c : cases) ExpectReject(c.args, c.text);
}

TEST(Parse, HelpNeedsAWhollyRecognisedLine) {
  const std::vector<std::string> lines[] = {
      {"--help"},
      {"ext", "--help", "manifest"},
      {"--help=x"},
      {"--help", "--no-help"},
      // Values that cannot be stored do not stop it.
      {"--system-check", "--system-check", "--help"},
      {"--parent-window=abc", "--help"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(Joined(args));
    ParsedValues v;
    const ParseOutcome out = Parse(args, &v);
    EXPECT_EQ(out.action, Action::PrintAndExit);
    EXPECT_TRUE(out.to_stderr);
    EXPECT_EQ(out.text, kUsage);
  }
}

TEST(Parse, UsageTextComesFromTheTable) {
  ParsedValues v;
  const std::string usage = Parse({"--help"}, &v).text;
  // Every flag and positional shown, with its help text; hidden ones not.
  for (const FlagDef& f : app.flags) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(usage.find(f.help) != std::string::npos, !f.hidden);
  }
  for (const PositionalDef& p : app.positionals) {
    SCOPED_TRACE(p.name);
    EXPECT_NE(usage.find("[<" + std::string(p.name) + ">]  "), std::string::npos);
    EXPECT_NE(usage.find(p.help), std::string::npos);
  }
  EXPECT_LT(usage.find("Flags:\n"), usage.find("Args:\n"));
}

TEST(Parse, ParentWindowNumbers) {
  const struct Case {
    std::string value;
    int64_t want;
  } accepted[] = {
      {"0", 0},
      {"1234", 1234},
      {"12.9", 12},
      {"-12.9", -12},
      {"+7", 7},
      {"-0.5", 0},
      {".5", 0},
      {"5.", 5},
      {"1e3", 1000},
      {"1.5E2", 150},
      {"2.5e-1", 0},
      {"1234567890123456789e-10", 123456789},
      {"000000000000000000000042", 42},
      {"0.000000000000000000000042e25", 420},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775807.999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775808.9", INT64_MIN},
      {"0e99999999999999999999", 0},
      {"1e-99999999999999999999", 0},
  };
  for (const Case& c : accepted) ExpectRun({"--parent-window=" + c.value}, {"", "", c.want});

  const char* out_of_range[] = {"9223372036854775808", "-9223372036854775809", "1e19", "-1e19",
                                "1e99999999999999999999", "92233720368547758080e-1"};
  for (const char* value : out_of_range) {
    ExpectReject({"--parent-window=" + std::string(value)}, "parent-window: number out of range " + log::Quote(value));
  }
  const char* invalid[] = {"abc", "0x10", "inf", "-inf", "nan", "Infinity", "1e", "1e+", "e5", ".", "+",
                           "1.2.3", " 1", "1 ", "1_000", "1,5", "12abc", "\xff"};
  for (const char* value : invalid) {
    ExpectReject({"--parent-window=" + std::string(value)}, "parent-window: invalid number " + log::Quote(value));
  }
}

TEST(Parse, HiddenFlagsActWhenRead) {
  ParsedValues v;
  const std::string long_help = Parse({"--help-long"}, &v).text;
  const std::string man = Parse({"--help-man"}, &v).text;
  const std::string bash = Parse({"--completion-script-bash"}, &v).text;
  const std::string zsh = Parse({"--completion-script-zsh"}, &v).text;

  const struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--help-long", "-x"}, long_help},
      {{"--help-man", "a", "b", "c"}, man},
      {{"a", "--completion-script-bash", "--bogus"}, bash},
      {{"--completion-script-zsh", "@"}, zsh},
      {{"--help-long", "--help"}, long_help},
      {{"--help-long=x", "y", "z"}, long_help},
      {{"--system-check", "--system-check", "--help-man"}, man},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const ParseOutcome out = Parse(c.args, &v);
    EXPECT_EQ(out.action, Action::PrintAndExit);
    EXPECT_FALSE(out.to_stderr);
    EXPECT_EQ(out.text, c.text);
  }
  // A rejected word before them stops them.
  ExpectReject({"-x", "--help-long"}, "unknown short flag '-x'");
  ExpectReject({"a", "b", "c", "--help-man"}, "unexpected c");
  ExpectReject({"--bogus", "--completion-bash"}, "unknown long flag '--bogus'");

  // The long help adds the hidden flags to the usage text.
  EXPECT_EQ(long_help.rfind("usage: tolvane-helper [<flags>] [<extension>] [<manifest_path>]\n", 0), 0u);
  for (const FlagDef& f : app.flags) {
    SCOPED_TRACE(f.name);
    EXPECT_NE(long_help.find(f.help), std::string::npos);
  }
  EXPECT_NE(long_help.find("  --completion-script-zsh  "), std::string::npos);

  EXPECT_EQ(man.rfind(".TH TOLVANE\\-HELPER 1\n", 0), 0u);
  for (const char* part : {".SH NAME\ntolvane\\-helper \\- TOLVANE\\-HELPER\n", ".SH SYNOPSIS\n", ".SH OPTIONS\n",
                           "\\fB\\-\\-parent\\-window=PARENT\\-WINDOW\\fR\nparent window handle\n",
                           "\\fB\\-\\-[no\\-]system\\-check\\fR\nCheck config and permissions\n",
                           ".SH ARGUMENTS\n", "\\fB[<manifest_path>]\\fR\n"}) {
    EXPECT_NE(man.find(part), std::string::npos) << part;
  }

  EXPECT_NE(bash.find("tolvane-helper --completion-bash "), std::string::npos);
  EXPECT_NE(bash.find("complete -F _tolvane_helper_bash_autocomplete -o default tolvane-helper\n"),
            std::string::npos);
  EXPECT_EQ(zsh.rfind("#compdef tolvane-helper\n", 0), 0u);
  EXPECT_NE(zsh.find("tolvane-helper --completion-bash "), std::string::npos);
}

TEST(Parse, CompletionCandidates) {
  const struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--completion-bash"}, ""},
      {{"--completion-bash", "--"}, "--help\n--parent-window\n--system-check\n--no-system-check\n"},
      {{"--completion-bash", "-"}, "--help\n--parent-window\n--system-check\n--no-system-check\n"},
      {{"--completion-bash", "--s"}, "--system-check\n"},
      {{"--completion-bash", "--no"}, "--no-system-check\n"},
      {{"--completion-bash", "--system-check", "--"}, "--help\n--parent-window\n"},
      {{"--completion-bash", "--parent-window=3", "--p"}, ""},
      {{"ext", "--completion-bash", "--p"}, "--parent-window\n"},
      {{"--completion-bash", "--parent-window", ""}, ""},
      {{"--completion-bash", "--parent-window", "-"}, ""},
      {{"--completion-bash", "--", "--"}, ""},
      {{"--completion-bash", "ext", ""}, ""},
      {{"--completion-bash", "--bogus", "-x", "--h"}, "--help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ParsedValues v;
    const ParseOutcome out = Parse(c.args, &v);
    EXPECT_EQ(out.action, Action::PrintAndExit);
    EXPECT_FALSE(out.to_stderr);
    EXPECT_EQ(out.text, c.want);
  }
}

class ArgumentFileTest : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::TempDir() + "tolvane_flags_" + info->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const char* name) const { return (std::filesystem::path(dir_) / name).string(); }

  std::string Write(const char* name, const std::string& content) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
};

TEST_F(ArgumentFileTest, LinesBecomeWords) {
  const std::string plain =
      Write("plain", "# a comment\n\n  \t \r\n--parent-window\r\n42\r\n#x\nchrome-extension://id/\n");
  const std::string spaced = Write("spaced", "  spaced  \n # not a comment\n");
  const std::string unterminated = Write("unterminated", "a\nlast-without-line-break");
  const std::string dashes = Write("dashes", "--\n--system-check\n");
  const std::string literal = Write("literal", "@" + plain + "\n@\n");
  const std::string number = Write("number", "77\n");
  const std::string empty = Write("empty", "");
  const std::string crlf_end = Write("crlf", "ext\r");
  const std::string unicode_blank = Write("unicode", "\xc2\xa0\xe3\x80\x80\n\xc3\xa9\n");

  ExpectRun({"@" + plain}, {"chrome-extension://id/", "", 42});
  ExpectRun({"@" + spaced}, {"  spaced  ", " # not a comment"});
  ExpectRun({"@" + unterminated}, {"a", "last-without-line-break"});
  ExpectReject({"@" + Write("three", "a\nb\nc\n")}, "unexpected c");
  // "--" in a file ends flag recognition for what follows it, in the file
  // and on the command line.
  ExpectRun({"@" + dashes, "-x"}, {"--system-check", "-x"});
  ExpectRun({"--system-check", "@" + dashes, "@" + number}, {"--system-check", "@" + number, 0, true});
  // Words read from a file are never expanded again.
  ExpectRun({"@" + literal}, {"@" + plain, "@"});
  // A file may give a flag its value.
  ExpectRun({"--parent-window", "@" + number}, {"", "", 77});
  ExpectRun({"a", "@" + empty, "b"}, {"a", "b"});
  ExpectReject({"--parent-window", "@" + empty}, "expected argument for flag '--parent-window'");
  ExpectRun({"@" + crlf_end}, {"ext"});
  ExpectRun({"@" + unicode_blank}, {"\xc3\xa9"});
  // Flags from a file count like flags on the command line.
  ExpectReject({"--system-check", "@" + Write("check", "--system-check\n")}, "flag 'system-check' cannot be repeated");
  ExpectReject({"@" + Write("bad", "ok\n-q\n")}, "unknown short flag '-q'");
}

TEST_F(ArgumentFileTest, FilesThatCannotBeRead) {
  const std::string missing = Path("missing");
  std::string open_err;
  ASSERT_FALSE(os::OpenForRead(missing, &open_err).valid());
  // The system's own text, without the "open <path>: " in front of it.
  const std::string prefix = "open " + missing + ": ";
  ASSERT_EQ(open_err.rfind(prefix, 0), 0u) << open_err;
  const std::string missing_text =
      "failed to open arguments file " + log::Quote(missing) + ": " + open_err.substr(prefix.size());
  ExpectReject({"@" + missing}, missing_text);
  ExpectReject({"--parent-window", "@" + missing}, missing_text);

  // Nothing but a regular file is read: a directory is refused when opened
  // (on POSIX for what it is, on Windows by the open itself).
  std::string err;
  ASSERT_FALSE(os::OpenRegularForRead(dir_, &err).valid());
  ExpectReject({"@" + dir_},
               "failed to open arguments file " + log::Quote(dir_) + ": " + err.substr(("open " + dir_ + ": ").size()));
  // A regular file that opens and then fails to read, where the system has
  // one (Linux: nothing is mapped at the address offset 0 stands for).
  const std::string unreadable = "/proc/self/mem";
  os::File f = os::OpenRegularForRead(unreadable, &err);
  char buf[16];
  size_t got = 0;
  if (f.valid() && !f.Read(buf, sizeof buf, &got, &err)) {
    ExpectReject({"@" + unreadable}, "failed to read arguments from " + log::Quote(unreadable) + ": " + err);
  }

  // Expanded in turn: a bad word before the file decides, one after it not.
  ExpectReject({"-x", "@" + missing}, "unknown short flag '-x'");
  ExpectReject({"@" + missing, "-x"}, missing_text);
  ExpectReject({"a", "b", "c", "@" + missing}, "unexpected c");
  // A hidden flag before the file acts; after it, the file decides.
  ParsedValues v;
  EXPECT_EQ(Parse({"--help-man", "@" + missing}, &v).action, Action::PrintAndExit);
  ExpectReject({"@" + missing, "--help-man"}, missing_text);
  // After "--" nothing is expanded.
  ExpectRun({"--", "@" + missing}, {"@" + missing});
}

TEST(Parse, StoreFillsTheProcessWideValues) {
  ParsedValues v;
  ASSERT_EQ(Parse({"ext", "manifest.json", "--parent-window=99.5", "--system-check"}, &v).action, Action::Run);
  Store(v);
  EXPECT_EQ(Extension(), "ext");
  EXPECT_EQ(NativeManifestPath(), "manifest.json");
  EXPECT_EQ(_parentWindow, 99);
  EXPECT_TRUE(systemCheck);
  Store(ParsedValues{});
  EXPECT_FALSE(systemCheck);
}

TEST(DefaultName, LastElementOfTheProgramPath) {
  const struct Case {
    std::string argv0;
    std::string want;
  } cases[] = {
      {"C:\\Program Files\\Tolvane\\tolvane-helper.exe", "tolvane-helper.exe"},
      {"/usr/local/bin/tolvane-helper", "tolvane-helper"},
      {"dir/sub\\x.exe", "x.exe"},
      {"tolvane-helper.exe", "tolvane-helper.exe"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv0);
    EXPECT_EQ(DefaultName(c.argv0), c.want);
  }
}

}  // namespace
}  // namespace tolvane::helper
