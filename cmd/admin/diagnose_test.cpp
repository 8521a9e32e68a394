#include "cmd/admin/diagnose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/admin/admin_testing.h"
#include "shared/json/json.h"

namespace tolvane::admin {
namespace {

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
        "ok   m: allowed_origins: 1 well formed", path_fails}},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest("com.tolvane.helper", "stdio", origins), Family::Chromium,
       {"ok   m: manifest parses", "ok   m: name com.tolvane.helper, type stdio, description present",
        "ok   m: allowed_origins: 1 well formed", path_fails}},
      {"wrong fields",
       "{\"name\": \"Com.Other\", \"path\": " + quoted_helper + ", \"type\": \"pipe\"" + origins + "}",
       Family::Chromium,
       {"ok   m: manifest parses",
        "FAIL m: name \"Com.Other\" is not a valid host name and is not com.tolvane.helper; type \"pipe\" is not "
        "\"stdio\"; the description, which browsers require, is empty",
        "ok   m: allowed_origins: 1 well formed", path_fails}},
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
        "ok   m: allowed_extensions: 1 well formed", path_fails}},
      {"nobody allowed", manifest("com.tolvane.helper", "stdio", ", \"allowed_extensions\": []"), Family::Firefox,
       {"ok   m: manifest parses", "ok   m: name com.tolvane.helper, type stdio, description present",
        "FAIL m: allowed_extensions: \"allowed_extensions\" lists nobody", path_fails}},
      {"syntax", "{\"name\": }", Family::Chromium,
       {"FAIL m: manifest does not parse: invalid character '}' looking for beginning of value"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.Write("m.json", c.content);
    std::vector<std::string> lines = Texts(CheckManifest("m", path, c.family));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.content[0] == '\xEF' ? "FAIL m: manifest " + path + " starts with a UTF-8 byte-order mark"
                                               : "ok   m: manifest " + path + ", no byte-order mark");
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(CheckManifest, ReportsAMissingFile) {
  TempDir tmp;
  EXPECT_THAT(Texts(CheckManifest("chrome", tmp.PathOf("none.json"), Family::Chromium)),
              ::testing::ElementsAre("FAIL chrome: manifest " + tmp.PathOf("none.json") + " does not exist"));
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

TEST(DiagnoseOptions, RejectsBadCommandLines) {
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--browser"}, "--browser needs a value"},
      {{"--browser", "safari"}, "unknown browser \"safari\" (chrome, chromium, edge, firefox, chrome-beta, chrome-dev or brave)"},
      {{"--system"}, "unknown option --system"},
      {{"chrome"}, "unexpected argument chrome"},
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
