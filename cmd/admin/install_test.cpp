#include "cmd/admin/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/admin/admin_testing.h"

namespace tolvane::admin {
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
      {{}, false, "install needs --origin (Chromium family) or --extension-id (Firefox)"},
      {{"--origin"}, false, "--origin needs a value"},
      {{"--origin", "chrome-extension://abc/"}, false,
       "origin \"chrome-extension://abc/\" is not chrome-extension://<32 letters a-p>/"},
      {{"--extension-id", "nobody"}, false, "extension ID \"nobody\" is neither name@domain nor a GUID in braces"},
      {{"--origin", kOrigin, "--browser", "opera"}, false,
       "unknown browser \"opera\" (chrome, chromium, edge, firefox, chrome-beta, chrome-dev or brave)"},
      {{"--origin", kOrigin, "--browser", "firefox"}, false, "--browser firefox needs --extension-id"},
      {{"--extension-id", "a@b", "--browser", "edge"}, false, "--browser edge needs --origin"},
      {{"--origin", kOrigin, "--dir", "relative/dir"}, false, "--dir needs an absolute path, not \"relative/dir\""},
      {{"--origin", kOrigin, "--helper", "tolvane-helper"}, false,
       "--helper needs an absolute path, not \"tolvane-helper\""},
      {{"--origin", kOrigin, "--user"}, false, "unknown option --user"},
      {{"--origin", kOrigin, "chrome"}, false, "unexpected argument chrome"},
      {{"--origin", kOrigin}, true, "unknown option --origin"},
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
  EXPECT_TRUE(IsAbsolutePath(o.place.helper)) << o.place.helper;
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

TEST_F(InstallIntoDir, ReplacesItsOwnStaleManifest) {
  Install(options_);
  options_.origins = {kOtherOrigin};
  options_.browsers = {FindBrowser("chrome")};
  EXPECT_THAT(Texts(Install(options_)), ElementsAre("ok   chrome: replaced " + manifest_));
  EXPECT_EQ(ReadFile(manifest_), Expected({kOtherOrigin}));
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
    EXPECT_THAT(Texts(Install(options_)),
                ElementsAre("FAIL chrome: " + manifest_ + " exists and is not a manifest of com.tolvane.helper; left alone"));
    EXPECT_THAT(Texts(Uninstall(options_)),
                ElementsAre("-    chrome: " + manifest_ + " is not a manifest of com.tolvane.helper; left alone"));
    EXPECT_EQ(ReadFile(manifest_), c.content);
  }
}

TEST_F(InstallIntoDir, UninstallRemovesWhatInstallWrote) {
  Install(options_);
  options_.origins.clear();
  EXPECT_THAT(Texts(Uninstall(options_)),
              ElementsAre("ok   chrome: removed " + manifest_, "-    chromium: nothing installed",
                          "-    edge: nothing installed"));
  EXPECT_FALSE(FileExists(manifest_));
  EXPECT_TRUE(FileExists(helper_));
  EXPECT_THAT(Texts(Uninstall(options_)),
              ElementsAre("-    chrome: nothing installed", "-    chromium: nothing installed",
                          "-    edge: nothing installed"));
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

TEST_F(InstallIntoDir, NeedsTheHelper) {
  options_.place.helper = tmp_.PathOf("bin/missing");
  EXPECT_THAT(Texts(Install(options_)),
              ElementsAre("FAIL helper: no program file at " + options_.place.helper + " (name it with --helper)"));
  EXPECT_FALSE(FileExists(manifest_));
}

}  // namespace
}  // namespace tolvane::admin
