#include "cmd/admin/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/admin/admin_testing.h"
#include "shared/json/json.h"
#include "shared/os/paths.h"


namespace tolvane::admin {
using namespace ::tolvane::browsers;
namespace {

using ::testing::ElementsAre;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::Texts;

const char kOrigin[] = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const char kOtherOrigin[] = "chrome-extension://pppppppppppppppppppppppppppppppp/";

TEST(InstallOptions, RejectsBadCommandLines) {
  const struct Case {
    std::vector<std::string> args;
    bool uninstall;
    std::string err;
  } cases[] = {
      {{}, false,
       "install needs --origin (Chromium family) or --extension-id (Firefox), or a caller to remove "
       "(--remove-origin, --remove-extension)"},
      {{"--origin"}, false, "--origin needs a value"},
      {{"--origin", "chrome-extension://abc/"}, false,
       "origin \"chrome-extension://abc/\" is not chrome-extension://<32 letters a-p>/"},
      {{"--extension-id", "nobody"}, false, "extension ID \"nobody\" is neither name@domain nor a GUID in braces"},
      {{"--origin", kOrigin, "--browser", "opera"}, false,
       "unknown browser \"opera\" (chrome, chromium, edge, firefox, chrome-beta, chrome-dev, brave or chrome-for-testing)"},
      {{"--origin", kOrigin, "--browser", "firefox"}, false, "--browser firefox needs --extension-id or --remove-extension"},
      {{"--extension-id", "a@b", "--browser", "edge"}, false, "--browser edge needs --origin or --remove-origin"},
      {{"--origin", kOrigin, "--remove-origin", "abcdefghijklmnopabcdefghijklmnop"}, false,
       std::string(kOrigin) + " is both given and removed"},
      {{"--remove-origin", "abcdefghijklmnopabcdefghijklmnoq"}, false,
       "origin \"abcdefghijklmnopabcdefghijklmnoq\" is not chrome-extension://<32 letters a-p>/"},
      {{"--remove-extension", "nobody"}, false,
       "extension ID \"nobody\" is neither name@domain nor a GUID in braces"},
      {{"--remove-extension", "a@b"}, true, "unknown option --remove-extension"},
      {{"--origin", kOrigin, "--dir", "relative/dir"}, false, "--dir needs an absolute path, not \"relative/dir\""},
      {{"--origin", kOrigin, "--helper", "tolvane-helper"}, false,
       "--helper needs an absolute path, not \"tolvane-helper\""},
      {{"--origin", kOrigin, "--user"}, false, "unknown option --user"},
      {{"--origin", kOrigin, "chrome"}, false, "unexpected argument chrome"},
      {{"--origin", kOrigin}, true, "unknown option --origin"},
      {{"--replace"}, true, "unknown option --replace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    InstallOptions o;
    std::string err;
    EXPECT_FALSE(ParseInstallOptions(c.args, c.uninstall, &o, &err));
    EXPECT_EQ(err, c.err);
  }
}

TEST(InstallOptions, CollectsCallersAndBrowsers) {
  InstallOptions o;
  std::string err;
  ASSERT_TRUE(ParseInstallOptions({"--origin", kOrigin, "--origin", kOtherOrigin, "--extension-id", "a@b",
                                   "--browser", "edge", "--browser", "firefox", "--browser", "edge", "--system"},
                                  false, &o, &err))
      << err;
  EXPECT_EQ(o.origins, (std::vector<std::string>{kOrigin, kOtherOrigin}));
  EXPECT_EQ(o.extension_ids, std::vector<std::string>{"a@b"});
  EXPECT_THAT(o.browsers, ElementsAre(FindBrowser("edge"), FindBrowser("firefox")));
  EXPECT_TRUE(o.place.system);
  EXPECT_FALSE(o.replace);
  EXPECT_FALSE(o.force);
  EXPECT_TRUE(os::IsAbsolutePath(o.place.helper)) << o.place.helper;
  ASSERT_TRUE(ParseInstallOptions({"--origin", kOrigin, "--replace", "--force"}, false, &o, &err)) << err;
  EXPECT_TRUE(o.replace);
  EXPECT_TRUE(o.force);
  // A bare extension ID stands for its origin; callers to remove alone
  // are a whole command line.
  ASSERT_TRUE(ParseInstallOptions({"--origin", "abcdefghijklmnopabcdefghijklmnop", "--remove-origin",
                                   "pppppppppppppppppppppppppppppppp", "--remove-extension", "a@b"},
                                  false, &o, &err))
      << err;
  EXPECT_EQ(o.origins, std::vector<std::string>{kOrigin});
  EXPECT_EQ(o.remove_origins, std::vector<std::string>{kOtherOrigin});
  EXPECT_EQ(o.remove_extension_ids, std::vector<std::string>{"a@b"});
  ASSERT_TRUE(ParseInstallOptions({"--remove-extension", "a@b", "--browser", "firefox"}, false, &o, &err)) << err;
}

TEST(InstallOptions, InstallerTakesNothingFromTheCommandLine) {
  InstallOptions o;
  std::string err;
  ASSERT_TRUE(ParseInstallOptions({"--system", "--installer"}, false, &o, &err)) << err;
  EXPECT_TRUE(o.installer);
  EXPECT_FALSE(ParseInstallOptions({"--system", "--installer", "--browser", "chrome"}, false, &o, &err));
  EXPECT_EQ(err, "--installer takes only --system: its values come from the installer");
}

TEST(InstallerValues, SplitsListsAndChecksEveryValue) {
  EXPECT_EQ(SplitList(" a, b ,,c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitList(""), std::vector<std::string>{});
  InstallOptions o;
  std::optional<config::Config> cfg;
  std::string err;
  ASSERT_TRUE(ParseInstallerValues({{"AllowedOrigins", std::string(kOrigin) + ", " + kOtherOrigin},
                                    {"AllowedExtensions", "a@b"},
                                    {"CompanyId", "ACME & Co"},
                                    {"SiteId", "s-1"},
                                    {"UserId", "DOM\\ann"},
                                    {"HostId", ""}},
                                   "/opt/tolvane/tolvane-helper", &o, &cfg, &err))
      << err;
  EXPECT_EQ(o.origins, (std::vector<std::string>{kOrigin, kOtherOrigin}));
  EXPECT_EQ(o.extension_ids, std::vector<std::string>{"a@b"});
  EXPECT_TRUE(o.place.system);
  EXPECT_EQ(o.place.helper, "/opt/tolvane/tolvane-helper");
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Registration.CompanyID, "ACME & Co");
  EXPECT_EQ(cfg->Registration.SiteID, "s-1");
  EXPECT_EQ(cfg->Overrides.AssetInfo.UserID, std::optional<std::string>("DOM\\ann"));
  EXPECT_EQ(cfg->Overrides.AssetInfo.HostID, std::nullopt) << "an empty property is one not given";
  EXPECT_EQ(cfg->MachineID, std::nullopt) << "filled in fresh when written";

  ASSERT_TRUE(ParseInstallerValues({{"AllowedOrigins", "pppppppppppppppppppppppppppppppp"}}, "/h", &o, &cfg, &err))
      << err;
  EXPECT_EQ(o.origins, std::vector<std::string>{kOtherOrigin}) << "a bare extension ID stands for its origin";
  EXPECT_FALSE(cfg.has_value()) << "no registration given, no configuration";

  const struct Case {
    std::map<std::string, std::string> values;
    std::string err;
  } cases[] = {
      // A value that once added arguments to the action's command line.
      {{{"AllowedOrigins", std::string(kOrigin) + "\" --helper \"C:\\Users\\Public\\x.exe"}},
       "origin \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\\\" --helper \\\"C:\\\\Users\\\\Public\\\\x.exe\" "
       "is not chrome-extension://<32 letters a-p>/"},
      {{{"AllowedOrigins", kOrigin}, {"AllowedExtensions", "a@b, nobody"}},
       "extension ID \"nobody\" is neither name@domain nor a GUID in braces"},
      {{{"CompanyId", "c"}}, "the installer gave neither AllowedOrigins nor AllowedExtensions"},
      {{{"AllowedOrigins", kOrigin}, {"SiteId", "s\n2"}},
       "SiteId holds a control character (a tab, a line break, an escape, ...)"},
      {{{"AllowedOrigins", kOrigin}, {"AssetId", std::string(257, 'a')}},
       "AssetId is longer than 256 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_FALSE(ParseInstallerValues(c.values, "/h", &o, &cfg, &err));
    EXPECT_EQ(err, c.err);
  }
}

// Installing into one directory, as for a browser with its own profile.
class InstallIntoDir : public ::testing::Test {
 protected:
  void SetUp() override {
    helper_ = tmp_.Write("bin/tolvane-helper", "not really a program");
    options_.place.dir = tmp_.PathOf("hosts");
    options_.place.helper = helper_;
    options_.origins = {kOrigin};
    options_.browsers = {FindBrowser("chrome"), FindBrowser("chromium"), FindBrowser("edge")};
    std::string err;
    ASSERT_TRUE(ManifestPlace(*FindBrowser("chrome"), options_.place, &manifest_, &err));
  }

  std::string Expected(const std::vector<std::string>& origins) const {
    Manifest m;
    m.name = kHostName;
    m.description = "Tolvane helper";
    m.path = helper_;
    m.type = "stdio";
    m.allowed_origins = origins;
    return RenderManifest(m, Family::Chromium);
  }

  TempDir tmp_;
  std::string helper_;
  std::string manifest_;
  InstallOptions options_;
};

TEST_F(InstallIntoDir, WritesOneManifestAndIsIdempotent) {
  EXPECT_THAT(Texts(Install(options_)),
              ElementsAre("ok   chrome: wrote " + manifest_, "ok   chromium: " + manifest_ + " is up to date",
                          "ok   edge: " + manifest_ + " is up to date"));
  EXPECT_EQ(ReadFile(manifest_), Expected({kOrigin}));
  EXPECT_THAT(Texts(Install(options_)),
              ElementsAre("ok   chrome: " + manifest_ + " is up to date", "ok   chromium: " + manifest_ + " is up to date",
                          "ok   edge: " + manifest_ + " is up to date"));
  EXPECT_EQ(ReadFile(manifest_), Expected({kOrigin}));
}

TEST_F(InstallIntoDir, AddsToTheCallersOfItsOwnManifest) {
  Install(options_);
  options_.origins = {kOtherOrigin};
  options_.browsers = {FindBrowser("chrome")};
  EXPECT_THAT(Texts(Install(options_)),
              ElementsAre("ok   chrome: updated " + manifest_ + ": added " + kOtherOrigin + "; kept " + kOrigin));
  EXPECT_EQ(ReadFile(manifest_), Expected({kOrigin, kOtherOrigin}));
  // Another browser of the family sharing the file loses nothing either.
  options_.origins = {kOrigin};
  options_.browsers = {FindBrowser("edge")};
  EXPECT_THAT(Texts(Install(options_)), ElementsAre("ok   edge: " + manifest_ + " is up to date"));
  EXPECT_EQ(ReadFile(manifest_), Expected({kOrigin, kOtherOrigin}));
}

TEST_F(InstallIntoDir, ReplaceSaysWhoLosesAccess) {
  options_.origins = {kOrigin, kOtherOrigin};
  Install(options_);
  options_.origins = {kOtherOrigin};
  options_.browsers = {FindBrowser("chrome")};
  options_.replace = true;
  options_.place.helper = tmp_.Write("bin2/tolvane-helper", "another copy");
  EXPECT_THAT(Texts(Install(options_)),
              ElementsAre("ok   chrome: updated " + manifest_ + ": helper " + options_.place.helper + "; kept " +
                          kOtherOrigin + "; no longer allows " + kOrigin));
  helper_ = options_.place.helper;
  EXPECT_EQ(ReadFile(manifest_), Expected({kOtherOrigin}));
}

TEST_F(InstallIntoDir, APlaceholderGivesWayToARealCaller) {
  options_.origins = {kPlaceholderOrigin};
  options_.browsers = {FindBrowser("chrome")};
  Install(options_);
  options_.origins = {kOrigin};
  EXPECT_THAT(Texts(Install(options_)),
              ElementsAre("ok   chrome: updated " + manifest_ + ": added " + kOrigin + "; no longer allows " +
                          kPlaceholderOrigin));
  EXPECT_EQ(ReadFile(manifest_), Expected({kOrigin}));
  // Given again (an installer repair with its defaults), it stays away.
  options_.origins = {kPlaceholderOrigin};
  EXPECT_THAT(Texts(Install(options_)), ElementsAre("ok   chrome: " + manifest_ + " is up to date"));
}

// A manifest that would allow no real extension says so, with the fix.
TEST_F(InstallIntoDir, WarnsWhenOnlyThePlaceholderIsAllowed) {
  options_.origins = {kPlaceholderOrigin};
  options_.browsers = {FindBrowser("chrome")};
  EXPECT_THAT(Texts(Install(options_)),
              ElementsAre("ok   chrome: wrote " + manifest_,
                          "warn chrome: it allows only the installer's placeholder, which no extension has; install "
                          "again with --origin chrome-extension://<the extension's ID>/"));
  options_.origins = {kOrigin};
  EXPECT_THAT(Texts(Install(options_)), ::testing::Each(::testing::StartsWith("ok   ")));
}

TEST_F(InstallIntoDir, DropsMalformedCallersOfAnOldManifest) {
  tmp_.Write("hosts/" + manifest_.substr(manifest_.find_last_of("/\\") + 1),
             R"({"name": "com.tolvane.helper", "path": "/x", "type": "stdio", "allowed_origins": ["bad", ")" +
                 std::string(kOrigin) + R"("]})");
  options_.browsers = {FindBrowser("chrome")};
  options_.origins = {kOtherOrigin};
  EXPECT_THAT(Texts(Install(options_)),
              ElementsAre("ok   chrome: updated " + manifest_ + ": helper " + helper_ + "; added " + kOtherOrigin +
                          "; kept " + kOrigin + "; no longer allows bad"));
  EXPECT_EQ(ReadFile(manifest_), Expected({kOrigin, kOtherOrigin}));
}

TEST_F(InstallIntoDir, NeverTouchesAForeignFile) {
  const struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"another host", R"({"name": "com.other.host", "path": "/x", "type": "stdio"})"},
      {"not JSON", "hello"},
      {"empty", ""},
  };
  options_.browsers = {FindBrowser("chrome")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp_.Write("hosts/" + manifest_.substr(manifest_.find_last_of("/\\") + 1), c.content);
    std::vector<std::string> lines = Texts(Install(options_));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("FAIL chrome: " + manifest_ +
                                                " exists and is not a manifest of com.tolvane.helper ("));
    EXPECT_THAT(lines[0], ::testing::EndsWith("); left alone (--force replaces it)"));
    EXPECT_THAT(Texts(Uninstall(options_)),
                ElementsAre("-    chrome: " + manifest_ + " is not a manifest of com.tolvane.helper; left alone"));
    EXPECT_EQ(ReadFile(manifest_), c.content);
  }
}

TEST_F(InstallIntoDir, ForceReplacesAForeignOrBrokenFileAndSaysSo) {
  const struct Case {
    const char* content;
    std::string why;
  } cases[] = {
      {R"({"name": "com.other.host", "path": "/x", "type": "stdio"})", "it names com.other.host"},
      {R"({"name": 5})", "\"name\" is not a string"},
  };
  options_.browsers = {FindBrowser("chrome")};
  options_.force = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    tmp_.Write("hosts/" + manifest_.substr(manifest_.find_last_of("/\\") + 1), c.content);
    EXPECT_THAT(Texts(Install(options_)),
                ElementsAre("ok   chrome: replaced " + manifest_ + ", which was not a manifest of com.tolvane.helper (" +
                            c.why + ")"));
    EXPECT_EQ(ReadFile(manifest_), Expected({kOrigin}));
  }
}

TEST_F(InstallIntoDir, UninstallRemovesWhatInstallWrote) {
  Install(options_);
  options_.origins.clear();
  EXPECT_THAT(Texts(Uninstall(options_)),
              ElementsAre("ok   chrome: removed " + manifest_,
                          "ok   chrome: removed " + options_.place.dir + ", which install made",
                          "-    chromium: nothing installed", "-    edge: nothing installed"));
  EXPECT_FALSE(os::FileExists(manifest_));
  EXPECT_FALSE(os::FileExists(options_.place.dir));
  EXPECT_TRUE(os::FileExists(tmp_.path()));
  EXPECT_TRUE(os::FileExists(helper_));
  EXPECT_THAT(Texts(Uninstall(options_)),
              ElementsAre("-    chrome: nothing installed", "-    chromium: nothing installed",
                          "-    edge: nothing installed"));
}

// A directory install made stays while anything else is in it, and a
// directory that was there before stays in any case.
TEST_F(InstallIntoDir, UninstallKeepsDirectoriesItDidNotMakeOrThatHoldMore) {
  std::string err;
  options_.place.dir = tmp_.PathOf("made/hosts");
  ASSERT_TRUE(ManifestPlace(*FindBrowser("chrome"), options_.place, &manifest_, &err));
  Install(options_);
  const std::string other = tmp_.Write("made/hosts/com.other.host.json", "{}");
  std::vector<std::string> lines = Texts(Uninstall(options_));
  EXPECT_EQ(lines[0], "ok   chrome: removed " + manifest_);
  EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(os::FileExists(options_.place.dir));
  ASSERT_TRUE(os::RemoveFile(other, &err)) << err;
  // Made again: only the directories missing this time are install's.
  Install(options_);
  lines = Texts(Uninstall(options_));
  EXPECT_EQ(lines[1], "ok   chrome: removed " + options_.place.dir + ", " + tmp_.PathOf("made") + ", which install made");
  EXPECT_FALSE(os::FileExists(tmp_.PathOf("made")));
  tmp_.Write("kept/x", "");
  options_.place.dir = tmp_.PathOf("kept");
  Install(options_);
  ASSERT_TRUE(ManifestPlace(*FindBrowser("chrome"), options_.place, &manifest_, &err));
  EXPECT_THAT(Texts(Uninstall(options_)), ElementsAre("ok   chrome: removed " + manifest_, "-    chromium: nothing installed",
                                                      "-    edge: nothing installed"));
  EXPECT_TRUE(os::FileExists(tmp_.PathOf("kept/x")));
}

TEST_F(InstallIntoDir, RemovesCallersAndTakesAwayAManifestLeftWithNone) {
  options_.origins = {kOrigin, kOtherOrigin};
  Install(options_);
  options_.origins.clear();
  options_.remove_origins = {kOrigin};
  EXPECT_THAT(Texts(Install(options_)),
              ElementsAre("ok   chrome: updated " + manifest_ + ": kept " + kOtherOrigin + "; no longer allows " + kOrigin,
                          "ok   chromium: " + manifest_ + " is up to date (it did not allow " + kOrigin + ")",
                          "ok   edge: " + manifest_ + " is up to date (it did not allow " + kOrigin + ")"));
  EXPECT_EQ(ReadFile(manifest_), Expected({kOtherOrigin}));
  options_.remove_origins = {kOtherOrigin};
  EXPECT_THAT(Texts(Install(options_)),
              ElementsAre("ok   chrome: removed " + manifest_ + ", which would allow no one",
                          "ok   chrome: removed " + options_.place.dir + ", which install made",
                          "-    chromium: its manifest " + manifest_ + " was taken away under chrome",
                          "-    edge: its manifest " + manifest_ + " was taken away under chrome"));
  EXPECT_FALSE(os::FileExists(options_.place.dir));
  options_.browsers = {FindBrowser("chrome")};
  EXPECT_THAT(Texts(Install(options_)),
              ElementsAre("-    chrome: nothing to remove: " + manifest_ + " does not exist"));
  EXPECT_FALSE(os::FileExists(options_.place.dir));
}

TEST_F(InstallIntoDir, SkipsAFamilyWithoutCallers) {
  options_.browsers.clear();
  std::vector<std::string> lines = Texts(Install(options_));
  ASSERT_EQ(lines.size(), Browsers().size());
  EXPECT_EQ(lines[3], "-    firefox: skipped: no --extension-id given");
  EXPECT_EQ(lines[6], "ok   brave: " + manifest_ + " is up to date");
}

TEST_F(InstallIntoDir, KeepsTheFamiliesApart) {
  // Linux browsers of both families read the same file name, so one
  // directory can hold only one family's manifest; Windows names them apart.
  options_.browsers = {FindBrowser("chrome"), FindBrowser("firefox")};
  options_.extension_ids = {"helper@tolvane.example"};
  std::string firefox, err;
  ASSERT_TRUE(ManifestPlace(*FindBrowser("firefox"), options_.place, &firefox, &err));
  const std::vector<std::string> lines = Texts(Install(options_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ok   chrome: wrote " + manifest_);
  if (firefox == manifest_) {
    EXPECT_EQ(lines[1], "FAIL firefox: " + manifest_ +
                            " already holds the other browser family's manifest; install them one at a time with "
                            "--browser and separate directories");
    EXPECT_EQ(ReadFile(manifest_), Expected({kOrigin}));
  } else {
    EXPECT_EQ(lines[1], "ok   firefox: wrote " + firefox);
    EXPECT_NE(ReadFile(firefox).find("\"allowed_extensions\": [\n    \"helper@tolvane.example\"\n  ]"),
              std::string::npos);
  }
}

// The lines of `lines` that say they changed the machine.
std::vector<std::string> ChangedTexts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) {
    if (l.changed) out.push_back(FormatLine(l));
  }
  return out;
}

// Configuration management runs install and uninstall again and again and
// reports a change only when one was made: each step says whether it wrote
// or removed something, and a run that found everything in place says none.
TEST_F(InstallIntoDir, EachStepSaysWhetherItChangedTheMachine) {
  const std::string dir = options_.place.dir;
  const std::string wrote = "ok   chrome: wrote " + manifest_;
  const std::string made = "ok   chrome: removed " + dir + ", which install made";
  InstallOptions none_left = options_;
  none_left.origins.clear();
  none_left.remove_origins = {kOrigin};
  InstallOptions other = options_;
  other.origins = {kOtherOrigin};
  other.replace = true;
  const struct Step {
    const char* what;
    bool uninstall;
    const InstallOptions* options;
    std::vector<std::string> changed;
  } steps[] = {
      {"first install", false, &options_, {wrote}},
      {"the same again", false, &options_, {}},
      {"another caller instead", false, &other,
       {"ok   chrome: updated " + manifest_ + ": added " + kOtherOrigin + "; no longer allows " + kOrigin}},
      {"the first caller back", false, &options_,
       {"ok   chrome: updated " + manifest_ + ": added " + kOrigin + "; kept " + kOtherOrigin}},
      {"uninstall", true, &options_, {"ok   chrome: removed " + manifest_, made}},
      {"uninstall again", true, &options_, {}},
      {"install", false, &options_, {wrote}},
      {"the last caller taken away", false, &none_left,
       {"ok   chrome: removed " + manifest_ + ", which would allow no one", made}},
      {"taken away again", false, &none_left, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::vector<Line> lines = step.uninstall ? Uninstall(*step.options) : Install(*step.options);
    EXPECT_THAT(ChangedTexts(lines), ::testing::ElementsAreArray(step.changed)) << ::testing::PrintToString(Texts(lines));
    json::Document doc;
    std::string err;
    ASSERT_TRUE(doc.Parse(FormatStepsJson(lines, {{"command", "install"}}), &err)) << err;
    EXPECT_EQ(doc.root()["command"].Text(), "install");
    EXPECT_EQ(doc.root()["changed"].Bool(), std::optional<bool>(!step.changed.empty()));
    EXPECT_EQ(doc.root()["failed"].Integer(), std::optional<int64_t>(0));
    const std::vector<json::Value> shown = doc.root()["steps"].Elements();
    ASSERT_EQ(shown.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(shown[i]["changed"].Bool(), std::optional<bool>(lines[i].changed));
      EXPECT_EQ(shown[i]["name"].Text() + ": " + shown[i]["detail"].Text(), lines[i].subject + ": " + lines[i].detail);
    }
  }
}

TEST_F(InstallIntoDir, NeedsTheHelper) {
  options_.place.helper = tmp_.PathOf("bin/missing");
  EXPECT_THAT(Texts(Install(options_)),
              ElementsAre("FAIL helper: no program file at " + options_.place.helper + " (name it with --helper)"));
  EXPECT_FALSE(os::FileExists(manifest_));
}

}  // namespace
}  // namespace tolvane::admin
