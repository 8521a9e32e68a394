/*
 * Turns native-messaging manifests into JSON and back, reads policy files, and checks the names
 * and IDs that go into them. Reading takes two steps: json::Reindent checks the syntax and drops
 * the white space, then Split cuts the top level into raw pieces, which Unquote and StringList
 * turn into values. The pieces are views into the compact text, so that string has to stay alive
 * and unchanged until they have been decoded. Parsing checks only the kinds of the values; host
 * names, origins and add-on IDs are judged by separate functions that the caller runs.
 */
#include "internal/browsers/manifest.h"

#include <algorithm>
#include <iterator>

#include "shared/json/json.h"

namespace tolvane::browsers {
namespace {

// The manifest is first rewritten compactly by the JSON codec, which checks
// its syntax; what is left to do here is splitting that known-valid text at
// its top level. Inside a string only a backslash escape needs care.
size_t ValueEnd(std::string_view s, size_t i) {
  // Returns the index just past the closing quote. In "a\"b" the backslash at 2 skips the quote at
  // 3, so the quote at 5 ends the string and the result is 6.
  if (s[i] == '"') {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') ++i;
      else if (s[i] == '"') return i + 1;
    }
    return s.size();
  }
  if (s[i] == '{' || s[i] == '[') {
    size_t depth = 0;
    for (; i < s.size(); ++i) {
      if (s[i] == '"') {
        // Strings are stepped over whole, so a bracket inside one never changes the depth. The - 1
        // makes up for the loop's ++i.
        i = ValueEnd(s, i) - 1;
      } else if (s[i] == '{' || s[i] == '[') {
        ++depth;
      } else if (s[i] == '}' || s[i] == ']') {
        // One counter serves both kinds of bracket, since the codec has already paired them. For
        // [1,[2]] the depth runs 1, 2, 1, 0 and the result is 7.
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  // A number, true, false or null ends at the delimiter, which is left for Split to look at.
  return i;
}

// The raw elements of a compact array, or the raw keys and values (in turn)
// of a compact object.
std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t i = 1;
  // In {} and [] the character after the opening bracket is the closing one, which gives no parts.
  if (s.size() < 2 || s[i] == '}' || s[i] == ']') return parts;
  while (i < s.size()) {
    const size_t end = ValueEnd(s, i);
    parts.push_back(s.substr(i, end - i));
    // Colons and commas both separate parts, so {"a":1,"b":[2]} gives "a", 1, "b", [2], with keys
    // at even indexes and values at odd ones. The closing bracket ends the loop.
    if (end >= s.size() || (s[end] != ',' && s[end] != ':')) break;
    i = end + 1;
  }
  return parts;
}

// A raw JSON string's text, decoded by the codec itself.
std::string Unquote(std::string_view raw) {
  std::string value, ignored;
  const json::Member member[] = {json::Member::Text("v", &value)};
  // The codec decodes members of an object, so the raw string is wrapped as the value of a
  // one-member object. The quotes must still be on `raw`.
  const std::string wrapped = "{\"v\":" + std::string(raw) + "}";
  json::StringSource source(wrapped);
  json::Decode(source, member, "", &ignored);
  return value;
}

bool IsString(std::string_view raw) { return !raw.empty() && raw[0] == '"'; }

bool StringList(std::string_view key, std::string_view raw, std::vector<std::string>* out, std::string* err) {
  if (raw.empty() || raw[0] != '[') {
    *err = '"' + std::string(key) + "\" is not a list of strings";
    return false;
  }
  // Strings are appended as they are read, so after a failure *out keeps those before the bad
  // element: ["a@b",7] leaves a@b.
  for (std::string_view element : Split(raw)) {
    if (!IsString(element)) {
      *err = '"' + std::string(key) + "\" is not a list of strings";
      return false;
    }
    out->push_back(Unquote(element));
  }
  return true;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Two braces and 36 characters make 38. Dashes at 9, 14, 19 and 24 leave groups of 8, 4, 4, 4 and
// 12 hex digits, in either letter case.
bool IsGuidInBraces(std::string_view id) {
  if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? id[i] != '-' : !IsHex(id[i])) return false;
  }
  return true;
}

// "@" is left out on purpose: CheckExtensionID allows it at one position only.
bool IsAddonIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

// Writes only the list that `family` reads and drops the other without a word. Nothing in `m` is
// validated here.
std::string RenderManifest(const Manifest& m, Family family) {
  json::Writer w("  ");
  w.BeginObject();
  w.Key("name");
  w.String(m.name);
  w.Key("description");
  w.String(m.description);
  w.Key("path");
  w.String(m.path);
  w.Key("type");
  w.String(m.type);
  const bool chromium = family == Family::Chromium;
  w.Key(chromium ? "allowed_origins" : "allowed_extensions");
  // Written as [] rather than null when empty: browsers want a list.
  w.BeginArray();
  for (const std::string& caller : chromium ? m.allowed_origins : m.allowed_extensions) w.String(caller);
  w.EndArray();
  w.EndObject();
  return w.Take() + "\n";
}

// substr stops at the end of the text, so input shorter than three bytes simply compares unequal.
bool HasByteOrderMark(std::string_view bytes) { return bytes.substr(0, 3) == "\xEF\xBB\xBF"; }

namespace {

// The members of the JSON object `text`, as keys and values in turn, viewing
// *compact (the object without white space).
bool ObjectParts(std::string_view text, std::string* compact, std::vector<std::string_view>* parts,
                 std::string* err) {
  if (!json::Reindent(text, "", compact, err)) return false;
  if (compact->empty() || (*compact)[0] != '{') {
    *err = "not a JSON object";
    return false;
  }
  *parts = Split(*compact);
  return true;
}

}  // namespace

// *m is reset first; after a failure it holds whatever was read before the fault. A repeated key
// takes its last value.
bool ParseManifest(std::string_view text, Manifest* m, std::string* err) {
  *m = Manifest{};
  std::string compact;
  std::vector<std::string_view> parts;
  if (!ObjectParts(text, &compact, &parts, err)) return false;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::string key = Unquote(parts[i]);
    const std::string_view value = parts[i + 1];
    std::string* text_field = key == "name"          ? &m->name
                              : key == "description" ? &m->description
                              : key == "path"        ? &m->path
                              : key == "type"        ? &m->type
                                                     : nullptr;
    if (text_field != nullptr) {
      if (!IsString(value)) {
        *err = "\"" + key + "\" is not a string";
        return false;
      }
      *text_field = Unquote(value);
    } else if (key == "allowed_origins") {
      // Set before the value is read, so a present but empty list can be told from an absent key.
      m->has_origins = true;
      m->allowed_origins.clear();
      if (!StringList(key, value, &m->allowed_origins, err)) return false;
    } else if (key == "allowed_extensions") {
      m->has_extensions = true;
      m->allowed_extensions.clear();
      if (!StringList(key, value, &m->allowed_extensions, err)) return false;
    }
  }
  return true;
}

bool ParseStringListMember(std::string_view text, std::string_view key, std::vector<std::string>* out,
                           std::string* err) {
  out->clear();
  std::string compact;
  std::vector<std::string_view> parts;
  if (!ObjectParts(text, &compact, &parts, err)) return false;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    // A null is skipped rather than treated as an empty list, so a later null leaves an earlier
    // list under the same key in place.
    if (Unquote(parts[i]) != key || parts[i + 1] == "null") continue;
    out->clear();
    if (!StringList(key, parts[i + 1], out, err)) return false;
  }
  return true;
}

json::Syntax PolicyFileSyntax() {
  // Chromium reads its policy directory's files with comments, "\\x"
  // escapes and raw line breaks in strings (JSON_PARSE_CHROMIUM_EXTENSIONS),
  // trailing commas (JSON_ALLOW_TRAILING_COMMAS), a byte-order mark skipped,
  // invalid UTF-8 refused and nesting up to 200 deep
  // (components/policy/core/common/config_dir_policy_loader.cc,
  // base/json/json_reader.h). A file it refuses it passes over whole.
  json::Syntax s;
  s.comments = true;
  s.trailing_commas = true;
  s.newlines_in_strings = true;
  s.x_escapes = true;
  s.byte_order_mark = true;
  s.strict_utf8 = true;
  s.max_depth = 200;
  return s;
}

bool ParsePolicyFile(std::string_view text, NativeMessagingPolicy* p, std::string* err) {
  *p = NativeMessagingPolicy{};
  std::string compact;
  // The same steps as ObjectParts, which always reads strictly; here the wider policy syntax
  // applies.
  if (!json::Reindent(text, "", &compact, err, PolicyFileSyntax())) return false;
  if (compact.empty() || compact[0] != '{') {
    *err = "not a JSON object";
    return false;
  }
  const std::vector<std::string_view> parts = Split(compact);
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::string key = Unquote(parts[i]);
    const std::string_view value = parts[i + 1];
    std::optional<std::vector<std::string>>* list =
        key == "NativeMessagingBlocklist" || key == "NativeMessagingBlacklist"   ? &p->blocklist
        : key == "NativeMessagingAllowlist" || key == "NativeMessagingWhitelist" ? &p->allowlist
                                                                                 : nullptr;
    if (list != nullptr) {
      // Collected apart, so a list that turns out to be faulty adds nothing to the policy.
      std::vector<std::string> values;
      if (!StringList(key, value, &values, err)) return false;
      // The old and new names fill one list: a Blacklist of ["a"] followed by a Blocklist of ["b"]
      // gives a, b. Creating the list even for [] keeps "set but empty" apart from "not set".
      if (!*list) list->emplace();
      (*list)->insert((*list)->end(), values.begin(), values.end());
    } else if (key == "NativeMessagingUserLevelHosts") {
      // The raw text is compared, so null and the quoted string "true" are both refused.
      if (value != "true" && value != "false") {
        *err = "\"" + key + "\" is not true or false";
        return false;
      }
      p->user_level_hosts = value == "true";
    }
  }
  return true;
}

bool ValidHostName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
  }
  return true;
}

std::string NormalizeOrigin(std::string_view value) {
  // The length test also keeps out the empty string, for which all_of alone would hold.
  const bool bare_id =
      value.size() == 32 && std::all_of(value.begin(), value.end(), [](char c) { return c >= 'a' && c <= 'p'; });
  return bare_id ? "chrome-extension://" + std::string(value) + "/" : std::string(value);
}

bool CheckOrigin(std::string_view origin, std::string* err) {
  constexpr std::string_view kScheme = "chrome-extension://";
  // The scheme has 19 characters, so a good origin has 52: letters at 19 to 50 and the slash at
  // 51. The size is tested first, which keeps back() off an empty string.
  bool ok = origin.size() == kScheme.size() + 33 && origin.substr(0, kScheme.size()) == kScheme &&
            origin.back() == '/';
  for (size_t i = kScheme.size(); ok && i < origin.size() - 1; ++i) ok = origin[i] >= 'a' && origin[i] <= 'p';
  if (!ok) {
    std::string quoted;
    json::AppendString(&quoted, origin);
    *err = "origin " + quoted + " is not chrome-extension://<32 letters a-p>/";
  }
  return ok;
}

bool CheckExtensionID(std::string_view id, std::string* err) {
  bool ok = IsGuidInBraces(id);
  const size_t at = id.find('@');
  // Something must follow the "@", but nothing need come before it: "@tolvane" passes and
  // "helper@" does not.
  if (!ok && at != std::string_view::npos && at + 1 < id.size()) {
    ok = true;
    // `at` is the first "@"; a second one is not an ID character and fails here.
    for (size_t i = 0; i < id.size(); ++i) ok = ok && (i == at || IsAddonIdChar(id[i]));
  }
  if (!ok) {
    std::string quoted;
    json::AppendString(&quoted, id);
    *err = "extension ID " + quoted + " is neither name@domain nor a GUID in braces";
  }
  return ok;
}

}  // namespace tolvane::browsers
