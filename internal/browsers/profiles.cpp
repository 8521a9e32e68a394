// Reading the browsers' own records of their profiles and extensions: the
// same on every platform; where the records are is profiles_posix.cpp's
// and profiles_win32.cpp's.
#include "internal/browsers/profiles.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "internal/browsers/account_walk.h"
#include "internal/platform/platform.h"
#include "shared/json/json.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"
#include "shared/text/utf8.h"

namespace tolvane::browsers {
namespace {

constexpr std::string_view kNativeMessaging = "nativeMessaging";
// A problem's text, which names a path the files may have chosen.
constexpr size_t kMaxProblemBytes = 5 * kMaxFieldBytes;

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// `s` cut to `limit` bytes, whole characters, with how long it was.
std::string Bounded(std::string s, size_t limit = kMaxFieldBytes) {
  if (s.size() <= limit) return s;
  const size_t size = s.size();
  s.resize(text::Utf8CutPoint(s, limit));
  return s + "... (" + std::to_string(size) + " bytes)";
}

// The whole of `path`, read by the rules of `files`. *missing tells a file
// that is not there (nothing to report) from one that could not be read
// (*problem says why, naming the file).
bool ReadBounded(const ProfileFiles& files, const std::string& path, size_t limit, std::string* bytes, bool* missing,
                 std::string* problem) {
  std::string err;
  *missing = false;
  os::ReadResult r;
  if (files.home.empty()) {
    r = os::ReadFileBounded(path, limit, bytes, &err);
    if (r == os::ReadResult::OpenFailed) *missing = !os::FileExists(path);
  } else {
    r = os::ReadPathBelow(files.home, path, limit, bytes, missing, &err);
  }
  switch (r) {
    case os::ReadResult::Ok: return true;
    case os::ReadResult::OpenFailed: *problem = err; break;  // names the file
    case os::ReadResult::ReadFailed: *problem = "read " + path + ": " + err; break;
    case os::ReadResult::TooLarge: *problem = path + " is " + err + ", not read"; break;
  }
  return false;
}

// A JSON file of the browser's. One that does not parse is read once
// more: a browser that writes in place rather than renaming a finished
// copy over the file may have been caught at it.
bool ReadJson(const ProfileFiles& files, const std::string& path, size_t limit, json::Document* doc, bool* missing,
              std::string* problem) {
  std::string first, err;
  if (!ReadBounded(files, path, limit, &first, missing, problem)) return false;
  if (doc->Parse(first, &err)) return true;
  std::string again;
  if (!ReadBounded(files, path, limit, &again, missing, problem)) return false;
  if (again != first && doc->Parse(again, &err)) return true;
  *problem = path + " does not parse: " + err +
             (again != first ? " (it changed while it was read: the browser was writing it; run diagnose again)" : "");
  return false;
}

// A name that stays one directory below the root it is found in.
bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

// What a Chromium-family location says about the extension's ID (Chromium's
// mojom::ManifestLocation): an unpacked one takes its ID from its key, or
// else from its directory, so it differs from the store's.
std::string ChromiumSource(std::optional<int64_t> location, const std::string& path) {
  switch (location.value_or(0)) {
    case 4: return "unpacked from " + path;
    case 8: return "loaded with --load-extension from " + path;
    case 5:
    case 10: return "part of the browser";
    case 7:
    case 9: return "installed by policy";
    default: return "";
  }
}

// One entry of extensions.settings; false for one that is not an installed
// extension.
bool ChromiumExtension(const std::string& id, const json::Value& entry, const std::string& profile_dir,
                       const ProfileFiles& files, InstalledExtension* e) {
  if (entry.kind() != json::Value::Kind::Object) return false;
  // Chromium's Extension::State: 0 disabled, 1 enabled, 2 an external
  // extension the user removed (kept so that it is not installed again),
  // 3 disabled (older builds), 4 an enabled component.
  const std::optional<int64_t> state = entry["state"].Integer();
  if (state == 2) return false;
  e->id = Bounded(id);
  // disable_reasons: a list of reasons now, a bit mask in older builds.
  const json::Value reasons = entry["disable_reasons"];
  const bool disabled_by_reasons = !reasons.Elements().empty() || reasons.Integer().value_or(0) != 0;
  e->enabled = !disabled_by_reasons && state != 0 && state != 3;
  std::vector<std::string> permissions = entry["active_permissions"]["api"].Texts();
  for (const std::string& p : entry["granted_permissions"]["api"].Texts()) permissions.push_back(p);
  const std::string path = entry["path"].Text();
  e->source = ChromiumSource(entry["location"].Integer(), Bounded(path));
  json::Document read;
  json::Value manifest = entry["manifest"];
  if (manifest.kind() != json::Value::Kind::Object && !path.empty()) {
    // Not kept for unpacked extensions, which are read from their directory
    // each time; packed ones lie in the profile's Extensions directory.
    const std::string file = os::IsAbsolutePath(path) ? platform::Join({path, "manifest.json"})
                                                      : platform::Join({profile_dir, "Extensions", path, "manifest.json"});
    bool missing = false;
    std::string problem;
    if (ReadJson(files, file, kMaxSmallFile, &read, &missing, &problem)) {
      manifest = read.root();
    } else {
      e->source += (e->source.empty() ? "" : "; ") +
                   (missing ? "its manifest " + Bounded(file) + " is gone" : "its manifest not read: " + Bounded(problem));
    }
  }
  e->name = Bounded(manifest["name"].Text());
  e->version = Bounded(manifest["version"].Text());
  if (e->version.empty()) e->version = Bounded(entry["service_worker_registration_info"]["version"].Text());
  for (const std::string& p : manifest["permissions"].Texts()) permissions.push_back(p);
  e->native_messaging = Contains(permissions, kNativeMessaging);
  return true;
}

BrowserProfile ReadChromiumProfile(const std::string& name, const std::string& dir, const ProfileFiles& files) {
  BrowserProfile p{name, dir, {}, {}};
  // Where the platform protects them (Windows), the settings are in Secure
  // Preferences; an entry there stands over one in Preferences.
  // In the order first seen; where each ID is, found through the map.
  std::vector<std::pair<std::string, json::Value>> settings;
  std::map<std::string, size_t> at;
  size_t left_out = 0;
  json::Document docs[2];
  const char* names[] = {"Preferences", "Secure Preferences"};
  for (size_t i = 0; i < 2 && !WalkGaveUp(); ++i) {
    bool missing = false;
    std::string problem;
    if (!ReadJson(files, platform::Join({dir, names[i]}), kMaxProfileFile, &docs[i], &missing, &problem)) {
      if (!missing) p.problems.push_back(Bounded(problem, kMaxProblemBytes));
      continue;
    }
    docs[i].root()["extensions"]["settings"].ForEachMember([&](const std::string& id, const json::Value& entry) {
      const auto same = at.find(id);
      if (same != at.end()) {
        settings[same->second].second = entry;
      } else if (settings.size() < kMaxExtensions) {
        at.emplace(id, settings.size());
        settings.emplace_back(id, entry);
      } else {
        ++left_out;
      }
      return true;
    });
  }
  for (const auto& [id, entry] : settings) {
    if (WalkGaveUp()) break;
    InstalledExtension e;
    if (ChromiumExtension(id, entry, dir, files, &e)) p.extensions.push_back(std::move(e));
  }
  if (left_out > 0) {
    p.problems.push_back(std::to_string(left_out) + " more extensions after the first " +
                         std::to_string(kMaxExtensions) + " not read");
  }
  return p;
}

ProfileTree ReadChromium(const std::string& root, const ProfileFiles& files) {
  ProfileTree tree{root, false, {}, {}};
  const std::string local_state = platform::Join({root, "Local State"});
  json::Document state;
  bool missing = false;
  std::string problem;
  std::vector<std::string> names;
  std::set<std::string> kept;
  size_t not_plain = 0, past = 0;
  if (ReadJson(files, local_state, kMaxProfileFile, &state, &missing, &problem)) {
    tree.present = true;
    state.root()["profile"]["info_cache"].ForEachMember([&](const std::string& name, const json::Value&) {
      if (!PlainName(name)) {
        if (++not_plain <= kShownProblems) {
          tree.problems.push_back(local_state + " lists a profile \"" + Bounded(name) +
                                  "\" that is not a directory's name");
        }
      } else if (kept.count(name) == 0) {
        // Past the bound only counted: a name repeated there counts twice.
        if (names.size() < kMaxProfiles) {
          kept.insert(name);
          names.push_back(name);
        } else {
          ++past;
        }
      }
      return true;
    });
    if (not_plain > kShownProblems) {
      tree.problems.push_back("and " + std::to_string(not_plain - kShownProblems) + " more such names");
    }
  } else if (missing) {
    return tree;
  } else {
    // The list is lost, not the profiles: the one every browser has.
    tree.present = true;
    tree.problems.push_back(Bounded(problem, kMaxProblemBytes) + "; only the Default profile is read");
    names.push_back("Default");
  }
  if (past > 0) {
    tree.problems.push_back(std::to_string(past) + " profiles after the first " + std::to_string(kMaxProfiles) +
                            " of " + local_state + " not read");
  }
  for (const std::string& name : names) {
    if (WalkGaveUp()) break;
    tree.profiles.push_back(ReadChromiumProfile(Bounded(name), platform::Join({root, name}), files));
  }
  return tree;
}

// profiles.ini as Firefox's INI parser takes it: [sections] of key=value
// lines, a byte-order mark, blank lines and lines starting with '#' or ';'
// skipped, white space around keys and values dropped.
using IniSection = std::vector<std::pair<std::string, std::string>>;
std::vector<std::pair<std::string, IniSection>> ParseIni(std::string_view text) {
  std::vector<std::pair<std::string, IniSection>> sections;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  };
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close != std::string_view::npos) sections.emplace_back(std::string(line.substr(1, close - 1)), IniSection{});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || sections.empty()) continue;
    sections.back().second.emplace_back(std::string(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1))));
  }
  return sections;
}

std::optional<std::string> IniValue(const std::vector<std::pair<std::string, IniSection>>& ini, const std::string& section,
                                    const std::string& key) {
  std::optional<std::string> found;
  for (const auto& [name, values] : ini) {
    if (name != section) continue;
    for (const auto& [k, v] : values) {
      if (k == key) found = v;
    }
  }
  return found;
}

std::string FirefoxSource(const std::string& location) {
  if (location.empty() || location == "app-profile") return "";
  if (location == "app-temporary") return "loaded temporarily (about:debugging)";
  if (location.rfind("app-builtin", 0) == 0 || location == "app-system-defaults") return "part of the browser";
  return "installed outside the profile (" + location + ")";
}

BrowserProfile ReadFirefoxProfile(const std::string& name, const std::string& dir, const ProfileFiles& files) {
  BrowserProfile p{name, dir, {}, {}};
  json::Document doc;
  bool missing = false;
  std::string problem;
  if (!ReadJson(files, platform::Join({dir, "extensions.json"}), kMaxProfileFile, &doc, &missing, &problem)) {
    if (!missing) p.problems.push_back(Bounded(problem, kMaxProblemBytes));
    return p;
  }
  size_t left_out = 0;
  for (const json::Value& addon : doc.root()["addons"].Elements()) {
    if (WalkGaveUp()) break;
    InstalledExtension e;
    e.id = Bounded(addon["id"].Text());
    const std::string type = addon["type"].Text();
    if (e.id.empty() || (!type.empty() && type != "extension")) continue;
    if (p.extensions.size() >= kMaxExtensions) {
      ++left_out;
      continue;
    }
    e.name = Bounded(addon["defaultLocale"]["name"].Text());
    e.version = Bounded(addon["version"].Text());
    if (const std::optional<bool> active = addon["active"].Bool()) {
      e.enabled = *active;
    } else {
      e.enabled = true;
      for (const char* off : {"userDisabled", "appDisabled", "softDisabled", "embedderDisabled"}) {
        e.enabled = e.enabled && !addon[off].Bool().value_or(false);
      }
    }
    e.native_messaging = Contains(addon["userPermissions"]["permissions"].Texts(), kNativeMessaging);
    e.source = FirefoxSource(Bounded(addon["location"].Text()));
    p.extensions.push_back(std::move(e));
  }
  if (left_out > 0) {
    p.problems.push_back(std::to_string(left_out) + " more add-ons after the first " + std::to_string(kMaxExtensions) +
                         " not read");
  }
  return p;
}

ProfileTree ReadFirefox(const std::string& root, const ProfileFiles& files) {
  ProfileTree tree{root, false, {}, {}};
  const std::string ini_path = platform::Join({root, "profiles.ini"});
  std::string bytes, problem;
  bool missing = false;
  if (!ReadBounded(files, ini_path, kMaxSmallFile, &bytes, &missing, &problem)) {
    tree.present = !missing;
    if (!missing) tree.problems.push_back(Bounded(problem, kMaxProblemBytes));
    return tree;
  }
  tree.present = true;
  const auto ini = ParseIni(bytes);
  // As Firefox's profile service reads them: Profile0, Profile1, ... up to
  // the first without IsRelative; one without Path or Name is passed over.
  for (size_t i = 0;; ++i) {
    const std::string section = "Profile" + std::to_string(i);
    const std::optional<std::string> relative = IniValue(ini, section, "IsRelative");
    if (!relative) break;
    if (i >= kMaxProfiles) {
      tree.problems.push_back("profiles after the first " + std::to_string(kMaxProfiles) + " of " + ini_path +
                              " not read");
      break;
    }
    const std::optional<std::string> path = IniValue(ini, section, "Path");
    const std::optional<std::string> name = IniValue(ini, section, "Name");
    if (!path || !name || path->empty()) {
      tree.problems.push_back(ini_path + ": [" + section + "] has no " + (!name ? "Name" : "Path") + ", passed over");
      continue;
    }
    if (WalkGaveUp()) break;
    const std::string dir = *relative == "1" ? platform::Join({root, *path}) : *path;
    tree.profiles.push_back(ReadFirefoxProfile(Bounded(*name), dir, files));
  }
  return tree;
}

}  // namespace

ProfileTree ReadProfiles(const Browser& b, const std::string& root, const ProfileFiles& files) {
  if (root.empty()) return ProfileTree{};
  return b.family == Family::Firefox ? ReadFirefox(root, files) : ReadChromium(root, files);
}

}  // namespace tolvane::browsers
