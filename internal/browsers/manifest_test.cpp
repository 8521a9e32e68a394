/*
 * Pins down the exact text that manifests are rendered to, what is read back from them, and which
 * names and IDs are accepted. The rendering and round-trip tests share the manifest built by
 * Ours(), while the validators and the failure cases run through tables of inputs with their
 * expected results. Error texts are compared whole, so a change of wording in manifest.cpp, or in
 * the JSON reader's messages quoted here, fails these tests.
 */
#include "internal/browsers/manifest.h"

#include <gtest/gtest.h>

namespace tolvane::browsers {
namespace {

// The letters a to p twice over: 32 in all, touching both ends of the allowed range.
const char kOrigin[] = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

// Fills both lists of callers, so that rendering for one family shows the other's list being left
// out. The path has backslashes, which must be escaped in JSON. Each call builds a new manifest
// that a test may change.
Manifest Ours() {
  Manifest m;
  m.name = kHostName;
  m.description = "Tolvane helper";
  m.path = "C:\\Program Files\\Tolvane\\tolvane-helper.exe";
  m.type = "stdio";
  m.allowed_origins = {kOrigin, "chrome-extension://pppppppppppppppppppppppppppppppp/"};
  m.allowed_extensions = {"helper@tolvane.example"};
  return m;
}

TEST(Manifest, RendersEachFamilysCallersUnderItsKey) {
  // Compared as one string, so the order of the keys, the indentation and the final line feed all
  // count. Four backslashes in this source are two in the JSON and one in the path.
  EXPECT_EQ(RenderManifest(Ours(), Family::Chromium),
            "{\n"
            "  \"name\": \"com.tolvane.helper\",\n"
            "  \"description\": \"Tolvane helper\",\n"
            "  \"path\": \"C:\\\\Program Files\\\\Tolvane\\\\tolvane-helper.exe\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_origins\": [\n"
            "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\",\n"
            "    \"chrome-extension://pppppppppppppppppppppppppppppppp/\"\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(RenderManifest(Ours(), Family::Firefox),
            "{\n"
            "  \"name\": \"com.tolvane.helper\",\n"
            "  \"description\": \"Tolvane helper\",\n"
            "  \"path\": \"C:\\\\Program Files\\\\Tolvane\\\\tolvane-helper.exe\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_extensions\": [\n"
            "    \"helper@tolvane.example\"\n"
            "  ]\n"
            "}\n");
  Manifest none = Ours();
  none.allowed_extensions.clear();
  EXPECT_NE(RenderManifest(none, Family::Firefox).find("\"allowed_extensions\": []\n"), std::string::npos)
      << "browsers want a list, never null";
}

// Only the rendered family's list can come back, so the flags and the list compared depend on `f`.
TEST(Manifest, ReadsBackWhatItRenders) {
  for (Family f : {Family::Chromium, Family::Firefox}) {
    Manifest m;
    std::string err;
    ASSERT_TRUE(ParseManifest(RenderManifest(Ours(), f), &m, &err)) << err;
    EXPECT_EQ(m.name, kHostName);
    EXPECT_EQ(m.description, "Tolvane helper");
    EXPECT_EQ(m.path, "C:\\Program Files\\Tolvane\\tolvane-helper.exe");
    EXPECT_EQ(m.type, "stdio");
    EXPECT_EQ(m.has_origins, f == Family::Chromium);
    EXPECT_EQ(m.has_extensions, f == Family::Firefox);
    if (f == Family::Chromium) {
      EXPECT_EQ(m.allowed_origins, Ours().allowed_origins);
    } else {
      EXPECT_EQ(m.allowed_extensions, Ours().allowed_extensions);
    }
  }
}

TEST(Manifest, ReadsOnlyTheTopLevelKeysExactly) {
  // Nested values that look like our keys, strings holding brackets,
  // commas, quotes and escapes, and keys in another letter case.
  const std::string text = R"({
    "extra": {"name": "nested", "allowed_origins": ["x"], "list": [1, [2, {"a": "]"}]]},
    "Name": "wrong case",
    "name": "com.tolvane.helper",
    "description": "a \"quoted\", [bracketed] {text}\\ \u00e9",
    "path": "/opt/t\u002fhelper",
    "type": "stdio",
    "allowed_origins": ["chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "b,\"]"],
    "z": null
  } )";
  Manifest m;
  std::string err;
  ASSERT_TRUE(ParseManifest(text, &m, &err)) << err;
  // Neither the "name" nested in "extra" nor the top-level "Name" may take the place of the real
  // key.
  EXPECT_EQ(m.name, "com.tolvane.helper");
  EXPECT_EQ(m.description, "a \"quoted\", [bracketed] {text}\\ \xC3\xA9");
  EXPECT_EQ(m.path, "/opt/t/helper");
  EXPECT_EQ(m.type, "stdio");
  // The second element holds a comma, an escaped quote and a bracket, none of which may end the
  // string or the list.
  EXPECT_EQ(m.allowed_origins, (std::vector<std::string>{kOrigin, "b,\"]"}));
  EXPECT_FALSE(m.has_extensions);
}

TEST(Manifest, ReportsWhyItCannotBeRead) {
  // The first five texts fail in the JSON reader. The others are valid JSON and fail on the kind
  // of a value: at the top level, under a known key, or, for ["a@b", 7], in a later element of a
  // list.
  const struct Case {
    std::string text;
    std::string err;
  } cases[] = {
      {"", "EOF"},
      {"{\"name\": \"a\"", "unexpected EOF"},
      // Strict, as the browsers read a manifest (their policy files are not).
      {"{\"name\": \"a\",}", "invalid character '}' looking for beginning of object key string"},
      {"// a comment\n{}", "invalid character '/' looking for beginning of value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"[]", "not a JSON object"},
      {"null", "not a JSON object"},
      {R"({"name": 5})", "\"name\" is not a string"},
      {R"({"path": null})", "\"path\" is not a string"},
      {R"({"allowed_origins": "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"})",
       "\"allowed_origins\" is not a list of strings"},
      {R"({"allowed_extensions": ["a@b", 7]})", "\"allowed_extensions\" is not a list of strings"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the EXPECT checks carry on to the next one.
    SCOPED_TRACE(c.text);
    Manifest m;
    std::string err;
    EXPECT_FALSE(ParseManifest(c.text, &m, &err));
    EXPECT_EQ(err, c.err);
  }
}

TEST(Manifest, TellsAByteOrderMark) {
  EXPECT_TRUE(HasByteOrderMark("\xEF\xBB\xBF{}"));
  EXPECT_FALSE(HasByteOrderMark("{}"));
  // Two of the mark's three bytes are not a mark.
  EXPECT_FALSE(HasByteOrderMark("\xEF\xBB"));
  Manifest m;
  std::string err;
  // A caller has to strip the mark itself before parsing.
  EXPECT_FALSE(ParseManifest("\xEF\xBB\xBF{}", &m, &err)) << "the reader takes no byte-order mark";
}

// Apart from the empty name, each refused name breaks a single rule: a capital, a dot at the start
// or the end, two dots in a row, or a character outside the set.
TEST(Manifest, ValidatesHostNames) {
  const struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"com.tolvane.helper", true}, {"a", true},          {"a_b.c9", true},      {"", false},
      {"Com.tolvane.helper", false}, {".com.tolvane", false}, {"com.tolvane.", false}, {"com..tolvane", false},
      {"com-tolvane", false},       {"com tolvane", false}, {"com/tolvane", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidHostName(c.name), c.valid);
  }
}

// The bad origins lie close to a good one, such as 31 or 33 letters instead of 32, or a last
// letter of q, so a length or range that is off by one shows up.
TEST(Manifest, ValidatesOrigins) {
  const struct Case {
    std::string origin;
    bool valid;
  } cases[] = {
      {kOrigin, true},
      {"chrome-extension://pppppppppppppppppppppppppppppppp/", true},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", false},   // no trailing slash
      {"chrome-extension://abcdefghijklmnopabcdefghijklmno/", false},   // 31 letters
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnopa/", false}, // 33 letters
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnoq/", false},  // q is beyond p
      {"chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP/", false},
      {"chrome-extension://*/", false},
      {"https://abcdefghijklmnopabcdefghijklmnop/", false},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    std::string err;
    EXPECT_EQ(CheckOrigin(c.origin, &err), c.valid);
    if (!c.valid) {
      // Plain concatenation is enough for the expected text, because no origin in the table holds
      // a character that JSON quoting would change.
      EXPECT_EQ(err, "origin \"" + c.origin + "\" is not chrome-extension://<32 letters a-p>/");
    }
  }
}

// Covers both accepted forms. A GUID passes in either letter case but needs its braces and all its
// digits; the other form needs exactly one "@" with text after it, while the part before may be
// empty.
TEST(Manifest, ValidatesFirefoxExtensionIDs) {
  const struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"helper@tolvane.example", true},
      {"@tolvane", true},
      {"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", true},
      {"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", true},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", false},
      {"{3f2504e0-4f89-11d3-9a0c-0305e82c330}", false},
      {"helper@", false},
      {"helper", false},
      {"he lper@tolvane", false},
      {"a@b@c", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::string err;
    EXPECT_EQ(CheckExtensionID(c.id, &err), c.valid);
    if (!c.valid) {
      // One message serves both forms, so it reads the same whichever of them the ID came closer
      // to.
      EXPECT_EQ(err, "extension ID \"" + c.id + "\" is neither name@domain nor a GUID in braces");
    }
  }
}

}  // namespace
}  // namespace tolvane::browsers
