// The native-messaging manifest: the small JSON file through which a
// browser finds our host, and the policy files that let it through.
//
// Rendering, reading and validation here are pure text work, the same on
// every platform; where each browser looks for the file is places.h's.
// Nothing here keeps state.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/browsers/browser.h"
#include "shared/json/json.h"

namespace tolvane::browsers {

struct Manifest {
  std::string name;
  std::string description;
  std::string path;  // the helper's program file
  std::string type;
  std::vector<std::string> allowed_origins;     // Chromium family
  std::vector<std::string> allowed_extensions;  // Firefox
  // Whether a read manifest had these keys at all.
  bool has_origins = false;
  bool has_extensions = false;
};

// The manifest for `family`, with its callers under the key that family
// reads: UTF-8 without a byte-order mark, two spaces of indentation, a final
// line feed.
std::string RenderManifest(const Manifest& m, Family family);

// Whether `bytes` begins with the UTF-8 byte-order mark (EF BB BF).
bool HasByteOrderMark(std::string_view bytes);

// Reads a manifest (without a byte-order mark; strip one first). Keys match
// exactly, as browsers match them; unknown keys are ignored. Fails with the
// JSON reader's text for a syntax fault, "not a JSON object" for any other
// top-level value, and "\"<key>\" is not a string" or "\"<key>\" is not a list
// of strings" for a known key holding a value of another kind.
bool ParseManifest(std::string_view text, Manifest* m, std::string* err);

// The native-messaging policies of one source (a policy file, a registry
// key). Absent lists and values were not set there.
struct NativeMessagingPolicy {
  std::optional<std::vector<std::string>> blocklist;  // NativeMessagingBlocklist
  std::optional<std::vector<std::string>> allowlist;  // NativeMessagingAllowlist
  std::optional<bool> user_level_hosts;               // NativeMessagingUserLevelHosts
  // NativeHostsExecutablesLaunchDirectly: how the browser starts an .exe
  // (start.h). Windows only, read from the policy key.
  std::optional<bool> launch_directly;
};

// What the browsers' reader of policy files accepts beyond RFC 8259.
json::Syntax PolicyFileSyntax();

// Reads the native-messaging policies from a browser's JSON policy file
// (older names NativeMessagingBlacklist and NativeMessagingWhitelist
// included), read as the browser reads it (PolicyFileSyntax); a manifest
// is read strictly (ParseManifest). Other policies are ignored. Fails with
// the reader's text, or "\"<key>\" is not a list of strings" / "is not
// true or false".
bool ParsePolicyFile(std::string_view text, NativeMessagingPolicy* p, std::string* err);

// The list of strings under `key` at the top level of the JSON object
// `text` (none when the key is absent or null; the last when repeated).
// Fails with the reader's text, "not a JSON object", or "\"<key>\" is not
// a list of strings".
bool ParseStringListMember(std::string_view text, std::string_view key, std::vector<std::string>* out,
                           std::string* err);

// A host name as browsers accept it: lower-case letters, digits, "_" and
// ".", neither beginning nor ending with "." and without "..".
bool ValidHostName(std::string_view name);

// A Chromium extension's ID (32 letters a to p) as its origin,
// chrome-extension://<ID>/; anything else unchanged, for CheckOrigin to judge.
std::string NormalizeOrigin(std::string_view value);

// Checks that `origin` is "chrome-extension://", 32 letters a to p and "/".
// The error names the origin: origin "x" is not chrome-extension://<32 letters a-p>/
bool CheckOrigin(std::string_view origin, std::string* err);

// Checks a Firefox add-on ID: "name@domain" or a GUID in braces.
bool CheckExtensionID(std::string_view id, std::string* err);

}  // namespace tolvane::browsers
