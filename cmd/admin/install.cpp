#include "cmd/admin/install.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "cmd/admin/commands.h"
#include "cmd/admin/diagnose.h"
#include "cmd/admin/fixes.h"
#include "cmd/admin/installer_values.h"
#include "internal/diagnosis/start_check.h"
#include "cmd/admin/uninstall_accounts.h"
#include "internal/browsers/policy.h"
#include "internal/browsers/registration.h"
#include "internal/browsers/start.h"
#include "internal/config/config.h"
#include "internal/hostcall/hostcall.h"
#include "internal/platform/platform.h"
#include "internal/trust/trust.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"
#include "shared/text/visible.h"

namespace tolvane::admin {
using diagnosis::JudgeStartForInstall;
using namespace ::tolvane::browsers;
namespace {

constexpr const char* kDescription = "Tolvane helper";

std::vector<const Browser*> Chosen(const InstallOptions& o) {
  if (!o.browsers.empty()) return o.browsers;
  std::vector<const Browser*> all;
  for (const Browser& b : Browsers()) all.push_back(&b);
  return all;
}

const std::vector<std::string>& CallersFor(const InstallOptions& o, Family f) {
  return f == Family::Chromium ? o.origins : o.extension_ids;
}

const std::vector<std::string>& RemovedFor(const InstallOptions& o, Family f) {
  return f == Family::Chromium ? o.remove_origins : o.remove_extension_ids;
}

const char* CallerOption(Family f) { return f == Family::Chromium ? "--origin" : "--extension-id"; }
const char* RemoveOption(Family f) { return f == Family::Chromium ? "--remove-origin" : "--remove-extension"; }

// "chrome", "chrome and brave", "chrome, chrome-beta and chrome-dev".
std::string Names(const std::vector<const Browser*>& browsers) {
  std::string out;
  for (size_t i = 0; i < browsers.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == browsers.size() ? " and " : ", ") + std::string(browsers[i]->name);
  }
  return out;
}

// One report line for each line of `done`.
void PushDone(std::vector<Line>* lines, const std::string& subject, const std::string& done) {
  size_t start = 0;
  while (start < done.size()) {
    size_t end = done.find('\n', start);
    if (end == std::string::npos) end = done.size();
    lines->push_back(Changed({Mark::Ok, subject, done.substr(start, end - start)}));
    start = end + 1;
  }
}

// The directories on the way to `dir` that are not there yet, `dir` first.
std::vector<std::string> MissingDirs(const std::string& dir) {
  std::vector<std::string> missing;
  for (std::string d = dir; !d.empty() && !os::FileExists(d); d = platform::Dir(d)) {
    if (!missing.empty() && missing.back() == d) break;
    missing.push_back(d);
  }
  return missing;
}

// Leaves a note in `made.front()` naming the directories install made for
// its manifest (that one and those above it, deepest first), for uninstall
// to take away again once empty.
bool MarkMadeDirs(const std::vector<std::string>& made, std::string* err) {
  std::string text = "# tolvane-admin install made these directories; tolvane-admin uninstall removes them once empty\n";
  for (const std::string& d : made) text += d + "\n";
  return os::WriteFileAtomically(platform::Join({made.front(), kMadeDirsMarker}), text, 0644, true, err);
}

// The directories a note in `dir` says install made: `dir` and the ones
// above it, in order, as far as the note names them. An older install's
// note gives their number instead. A note counts only when nobody but the
// administrators (or this account) could have written it: one that another
// account could, names nothing.
std::vector<std::string> MadeDirsOf(const std::string& dir, const std::string& text) {
  std::vector<std::string> made, lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') lines.push_back(line);
    start = end + 1;
  }
  if (lines.size() == 1 && lines[0].size() <= 2 && lines[0].find_first_not_of("0123456789") == std::string::npos) {
    std::string d = dir;
    for (int n = std::stoi(lines[0]); n > 0 && !d.empty(); --n, d = platform::Dir(d)) made.push_back(d);
    return made;
  }
  // Each named directory must be the next one up: a note names no other.
  std::string d = dir;
  for (const std::string& line : lines) {
    if (d.empty() || line != d) break;
    made.push_back(d);
    d = platform::Dir(d);
  }
  return made;
}

// Removes the directories that install made for `dir`'s manifest once
// nothing but the note is left in `dir`, deepest first, stopping at the
// first that is not empty. Returns those removed.
std::vector<std::string> RemoveMadeDirs(const std::string& dir, std::string* err) {
  std::vector<std::string> removed;
  const std::string marker = platform::Join({dir, kMadeDirsMarker});
  const trust::FileAccess access = trust::InspectFile(marker);
  if (access.state != trust::FileAccess::State::Present || !access.foreign_owner.empty() ||
      !access.open_to_others.empty()) {
    return removed;
  }
  std::string text;
  bool missing = false;
  if (!os::ReadWholeFile(marker, &text, &missing, err) || text.size() > 16384) return removed;
  const std::vector<std::string> made = MadeDirsOf(dir, text);
  if (made.empty()) return removed;
  std::error_code ec;
  size_t entries = 0;
  // Our paths are UTF-8, which a narrow path is not taken as on Windows.
  const std::filesystem::path where(std::u8string(dir.begin(), dir.end()));
  for (auto it = std::filesystem::directory_iterator(where, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++entries;
  }
  if (ec || entries != 1 || !os::RemoveFile(marker, err)) return removed;
  for (const std::string& d : made) {
    std::string ignored;
    if (!os::RemoveEmptyDir(d, &ignored)) break;
    removed.push_back(d);
  }
  return removed;
}

bool IsOurs(std::string_view bytes) {
  if (HasByteOrderMark(bytes)) bytes.remove_prefix(3);
  Manifest m;
  std::string ignored;
  return ParseManifest(bytes, &m, &ignored) && m.name == kHostName;
}

std::string List(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

bool IsPlaceholder(const std::string& caller) {
  return caller == kPlaceholderOrigin || caller == kPlaceholderExtensionID;
}

// The callers the manifest at `path` will allow: with `replace` those
// given; otherwise those already allowed followed by the new ones. A
// placeholder gives way as soon as a real caller is allowed.
std::vector<std::string> Callers(const Manifest& current, Family family, const std::vector<std::string>& given,
                                 bool replace) {
  std::vector<std::string> callers;
  if (!replace) {
    for (const std::string& c : family == Family::Chromium ? current.allowed_origins : current.allowed_extensions) {
      std::string ignored;
      const bool valid = family == Family::Chromium ? CheckOrigin(c, &ignored) : CheckExtensionID(c, &ignored);
      if (valid && !Contains(callers, c)) callers.push_back(c);
    }
  }
  for (const std::string& c : given) {
    if (!Contains(callers, c)) callers.push_back(c);
  }
  const bool any_real = std::any_of(callers.begin(), callers.end(), [](const std::string& c) { return !IsPlaceholder(c); });
  if (any_real) std::erase_if(callers, IsPlaceholder);
  return callers;
}

// Puts the manifest `wanted` (its callers merged with those of a manifest
// of ours already there, unless o.replace, less `removed`) at `path`
// unless it is there already. A file that is not a manifest of ours is
// replaced only with o.force. A manifest that would allow nobody is not
// written: *emptied says so, and it is for the caller to take away.
// Returns what was done, and in *changed whether the file was written.
bool WriteManifest(const std::string& path, Manifest wanted, Family family, const InstallOptions& o,
                   const std::vector<std::string>& removed, std::string* done, bool* only_placeholder, bool* emptied,
                   bool* changed, std::string* err) {
  *emptied = false;
  *changed = false;
  const std::vector<std::string> made = MissingDirs(platform::Dir(path));
  std::string bytes;
  bool missing = false;
  const bool exists = os::ReadWholeFile(path, &bytes, &missing, err) || !missing;
  Manifest current;
  std::string why_not_ours;
  bool ours = false;
  if (exists) {
    std::string_view text = bytes;
    if (HasByteOrderMark(text)) text.remove_prefix(3);
    if (!ParseManifest(text, &current, &why_not_ours)) {
      current = Manifest{};
    } else if (current.name != kHostName) {
      why_not_ours = "it names " + current.name;
      current = Manifest{};
    } else {
      ours = true;
    }
    if (!ours && !o.force) {
      *err = path + " exists and is not a manifest of " + kHostName + " (" + why_not_ours +
             "); left alone (--force replaces it)";
      return false;
    }
  }
  std::vector<std::string>& callers = family == Family::Chromium ? wanted.allowed_origins : wanted.allowed_extensions;
  callers = Callers(current, family, callers, o.replace);
  const std::vector<std::string>& had = family == Family::Chromium ? current.allowed_origins : current.allowed_extensions;
  std::vector<std::string> not_allowed;  // removed, but not allowed to begin with
  for (const std::string& r : removed) {
    if (!Contains(had, r)) not_allowed.push_back(r);
  }
  std::erase_if(callers, [&removed](const std::string& c) { return Contains(removed, c); });
  if (callers.empty()) {
    *emptied = exists && ours;
    *done = !exists ? "nothing to remove: " + path + " does not exist"
            : ours  ? ""
                    : "nothing to remove: " + path + " is not a manifest of " + kHostName + "; left alone";
    return true;
  }
  *only_placeholder = callers.size() == 1 && IsPlaceholder(callers[0]);
  const std::string text = RenderManifest(wanted, family);
  if (exists && bytes == text) {
    *done = path + " is up to date" + (not_allowed.empty() ? "" : " (it did not allow " + List(not_allowed) + ")");
    return true;
  }
  if (!os::MakeDirsFor(platform::Dir(path), 0755, os::DirAccess::Exact, err)) return false;
  if (!made.empty() && !MarkMadeDirs(made, err)) return false;
  if (!os::WriteFileAtomically(path, text, 0644, true, err)) return false;
  *changed = true;
  if (!exists) {
    *done = "wrote " + path;
    return true;
  }
  if (!ours) {
    *done = "replaced " + path + ", which was not a manifest of " + kHostName + " (" + why_not_ours + ")";
    return true;
  }
  // Says plainly what changed, and above all which callers lost their access.
  std::vector<std::string> added, kept, dropped;
  for (const std::string& c : callers) {
    (Contains(current.allowed_origins, c) || Contains(current.allowed_extensions, c) ? kept : added).push_back(c);
  }
  for (const auto* list : {&current.allowed_origins, &current.allowed_extensions}) {
    for (const std::string& c : *list) {
      if (!Contains(callers, c) && !Contains(dropped, c)) dropped.push_back(c);
    }
  }
  std::vector<std::string> parts;
  if (current.path != wanted.path) parts.push_back("helper " + wanted.path);
  if (!added.empty()) parts.push_back("added " + List(added));
  if (!kept.empty()) parts.push_back("kept " + List(kept));
  if (!dropped.empty()) parts.push_back("no longer allows " + List(dropped));
  if (!not_allowed.empty()) parts.push_back("did not allow " + List(not_allowed));
  *done = "updated " + path + (parts.empty() ? "" : ": ");
  for (size_t i = 0; i < parts.size(); ++i) *done += (i ? "; " : "") + parts[i];
  return true;
}

// Takes away the manifest at `path`, which would allow nobody of
// `family`: the registrations that name it (Windows) and then the file, and
// the directories install made for it. Reported under `b`.
void DropManifest(const Browser& b, const std::string& path, const InstallOptions& o, std::vector<Line>* lines) {
  std::vector<const Browser*> readers;
  for (const Browser& other : Browsers()) {
    std::string place, err, named, done;
    if (other.family != b.family || !ManifestPlace(other, o.place, &place, &err) || place != path) continue;
    readers.push_back(&other);
    if (!o.place.dir.empty()) continue;
    if (!Unregister(other, o.place, &named, &done, &err)) {
      lines->push_back({Mark::Fail, other.name, err});
    } else {
      PushDone(lines, other.name, done);
    }
  }
  std::string err;
  if (StillRegistered(path)) {
    lines->push_back({Mark::None, b.name, "kept " + path + ": another registration still names it"});
  } else if (!os::RemoveFile(path, &err)) {
    lines->push_back({Mark::Fail, b.name, err});
  } else {
    lines->push_back(Changed({Mark::Ok, b.name, "removed " + path + ", which would allow no one" +
                                            (readers.size() > 1 && o.place.dir.empty() ? " (read by " + Names(readers) + ")" : "")}));
    const std::vector<std::string> dirs = RemoveMadeDirs(platform::Dir(path), &err);
    if (!dirs.empty()) lines->push_back(Changed({Mark::Ok, b.name, "removed " + List(dirs) + ", which install made"}));
  }
}

// Machine-wide on Windows, the installer's product key remembers the
// callers each manifest now allows, so that the installer's next repair or
// upgrade (which removes the old version's manifests first) writes them
// all again, not only those it was once given.
void RememberCallers(const InstallOptions& o, std::vector<Line>* lines) {
  if (!o.place.system || !o.place.dir.empty()) return;
  for (Family family : {Family::Chromium, Family::Firefox}) {
    for (const Browser& b : Browsers()) {
      if (b.family != family) continue;
      std::string path, bytes, err;
      bool missing = false;
      Manifest m;
      const bool chromium = family == Family::Chromium;
      if (ManifestPlace(b, o.place, &path, &err) && !os::ReadWholeFile(path, &bytes, &missing, &err) && missing &&
          !RemovedFor(o, family).empty()) {
        // Taken away because it would allow no one: so must the next repair.
        m.name = kHostName;
      } else if (!ManifestPlace(b, o.place, &path, &err) || !os::ReadWholeFile(path, &bytes, &missing, &err) ||
                 !ParseManifest(bytes, &m, &err) || m.name != kHostName) {
        break;
      }
      if (!UpdateInstallerValue(chromium ? "AllowedOrigins" : "AllowedExtensions",
                                List(chromium ? m.allowed_origins : m.allowed_extensions), &err)) {
        lines->push_back({Mark::Warn, b.name, err + " (a repair or upgrade of the installed package will not "
                                                    "know these callers)"});
      }
      break;
    }
  }
}

}  // namespace

void ClearMadeDirsNotes(const std::vector<std::pair<std::string, std::string>>& places, std::vector<Line>* lines) {
  std::vector<std::string> seen;
  for (const auto& [subject, manifest] : places) {
    const std::string dir = platform::Dir(manifest);
    if (Contains(seen, dir)) continue;
    seen.push_back(dir);
    const std::string note = platform::Join({dir, kMadeDirsMarker});
    if (!os::FileExists(note)) continue;
    // A manifest of ours still there keeps its note for the uninstall that
    // takes it away.
    std::string bytes, err;
    bool missing = false;
    if (os::ReadWholeFile(manifest, &bytes, &missing, &err) || !missing) continue;
    // Ours only when nobody but the administrators could have written the
    // note or changed a directory above it (opened and judged by
    // descriptor as a program is), and when it names this directory first.
    std::string why;
    std::string text;
    {
      os::File f = os::OpenProgram(note, &why);
      if (f.valid() && os::ReadBounded(&f, 16384, &text, &why) != os::ReadResult::Ok) f = os::File();
      if (f.valid() && MadeDirsOf(dir, text).empty()) {
        why = "it names no directory install made there";
        f = os::File();
      }
      if (!f.valid()) {
        lines->push_back({Mark::None, subject, "left the note " + note + ", which is not ours: " + why});
        continue;
      }
    }
    const std::vector<std::string> dirs = RemoveMadeDirs(dir, &err);
    if (!dirs.empty()) {
      lines->push_back(Changed({Mark::Ok, subject, "removed " + List(dirs) + ", which install made"}));
    } else if (!os::RemoveFile(note, &err)) {
      lines->push_back({Mark::Fail, subject, err});
    } else {
      lines->push_back(Changed({Mark::Ok, subject, "removed the note " + note + " of the directories install made; " +
                                                       dir + " holds other files and stays"}));
    }
  }
}

bool ParseInstallOptions(const std::vector<std::string>& args, bool uninstall, InstallOptions* o, std::string* err) {
  *o = InstallOptions{};
  o->place.helper = hostcall::DefaultHelperPath();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    const bool takes_value = a == "--browser" || a == "--dir" || a == "--helper" || (uninstall && a == "--family") ||
                             (!uninstall && (a == "--origin" || a == "--extension-id" || a == "--remove-origin" ||
                                             a == "--remove-extension"));
    if (takes_value) {
      if (i + 1 >= args.size()) {
        *err = a + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (a == "--system") {
      o->place.system = true;
    } else if (a == "--json") {
      o->json = true;
    } else if (!uninstall && a == "--replace") {
      o->replace = true;
    } else if (!uninstall && a == "--force") {
      o->force = true;
    } else if (!uninstall && a == "--installer") {
      o->installer = true;
    } else if (a == "--browser") {
      const Browser* b = FindBrowser(value);
      if (b == nullptr) {
        *err = "unknown browser \"" + value + "\" (" + BrowserNames() + ")";
        return false;
      }
      if (std::find(o->browsers.begin(), o->browsers.end(), b) == o->browsers.end()) o->browsers.push_back(b);
    } else if (uninstall && a == "--family") {
      // Every browser of the family, as the table has them: a script that
      // takes a family's registrations away need not know its browsers.
      if (value != "chromium" && value != "firefox") {
        *err = "unknown family \"" + value + "\" (chromium or firefox)";
        return false;
      }
      const Family family = value == "chromium" ? Family::Chromium : Family::Firefox;
      for (const Browser& b : Browsers()) {
        if (b.family == family && std::find(o->browsers.begin(), o->browsers.end(), &b) == o->browsers.end()) {
          o->browsers.push_back(&b);
        }
      }
    } else if (a == "--dir" || a == "--helper") {
      if (!os::IsAbsolutePath(value)) {
        *err = a + " needs an absolute path, not \"" + value + "\"";
        return false;
      }
      (a == "--dir" ? o->place.dir : o->place.helper) = value;
    } else if (!uninstall && (a == "--origin" || a == "--remove-origin")) {
      value = NormalizeOrigin(value);
      if (!CheckOrigin(value, err)) return false;
      (a == "--origin" ? o->origins : o->remove_origins).push_back(value);
    } else if (!uninstall && (a == "--extension-id" || a == "--remove-extension")) {
      if (!CheckExtensionID(value, err)) return false;
      (a == "--extension-id" ? o->extension_ids : o->remove_extension_ids).push_back(value);
    } else {
      *err = (a.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + a;
      return false;
    }
  }
  if (uninstall) return true;
  if (o->installer) {
    // The installer's values are data in its own key: nothing on this
    // command line may add to them or steer where they go.
    if (args != std::vector<std::string>{"--system", "--installer"}) {
      *err = "--installer takes only --system: its values come from the installer";
      return false;
    }
    return true;
  }
  if (o->origins.empty() && o->extension_ids.empty() && o->remove_origins.empty() &&
      o->remove_extension_ids.empty()) {
    *err = "install needs --origin (Chromium family) or --extension-id (Firefox), or a caller to remove "
           "(--remove-origin, --remove-extension)";
    return false;
  }
  for (Family f : {Family::Chromium, Family::Firefox}) {
    for (const std::string& c : CallersFor(*o, f)) {
      if (Contains(RemovedFor(*o, f), c)) {
        *err = c + " is both given and removed";
        return false;
      }
    }
  }
  for (const Browser* b : o->browsers) {
    if (CallersFor(*o, b->family).empty() && RemovedFor(*o, b->family).empty()) {
      *err = std::string("--browser ") + b->name + " needs " + CallerOption(b->family) + " or " +
             RemoveOption(b->family);
      return false;
    }
  }
  return true;
}

std::vector<Line> Install(const InstallOptions& o) {
  std::vector<Line> lines;
  if (!os::FileExists(o.place.helper)) {
    lines.push_back({Mark::Fail, "helper", "no program file at " + o.place.helper + " (name it with --helper)"});
    return lines;
  }
  // Every browser starts what is registered, and with --system for every
  // account: a program another account could change would be theirs to run
  // as anyone.
  std::vector<std::string> programs = {o.place.helper};
  for (const std::string& c : hostcall::CompanionPrograms(o.place.helper)) {
    if (os::FileExists(c)) programs.push_back(c);
  }
  for (const std::string& program : programs) {
    std::string why;
    if (trust::TrustedProgram(program, &why)) continue;
    if (!o.force) {
      lines.push_back({Mark::Fail, "helper", "not registered, since another account could change it: " + why,
                       "keep the helper, " + std::string(programs.size() > 1 || program != o.place.helper
                                                             ? "its companion "
                                                             : "") +
                           "and every directory above them where only root or the administrators can change them "
                           "(or register it anyway with --force)"});
      return lines;
    }
    lines.push_back({Mark::Warn, "helper",
                     "registered with --force although another account could change it: " + why +
                         (program == o.place.helper ? " (so it is not run here)" : "")});
  }
  if (o.place.system && o.place.dir.empty()) {
    // Where every user's helper looks first: made here, writable by
    // administrators only, rather than later by whoever comes first.
    const std::string dir = config::SystemConfigDir();
    std::string err;
    if (!os::FileExists(dir)) {
      if (config::MakeConfigDir(dir, &err)) {
        lines.push_back(Changed({Mark::Ok, "configuration", "made " + dir + ", writable by administrators only"}));
      } else {
        lines.push_back({Mark::Fail, "configuration", err});
      }
    } else if (!config::MakeConfigDir(dir, &err)) {
      // Windows: a folder of another account's is refused, the
      // administrators' own gets its access list back.
      lines.push_back({Mark::Fail, "configuration", err});
    } else {
      const trust::FileAccess a = trust::InspectFile(dir);
      const std::string others = !a.foreign_owner.empty() ? a.foreign_owner : a.open_to_others;
      if (!others.empty()) {
        lines.push_back({Mark::Warn, "configuration",
                         "another account could change the configuration every helper reads: " + others +
                             "; make " + dir + " the administrators' alone (chown root " + dir + "; chmod 0755 " +
                             dir + ")"});
      }
    }
  }
  std::map<std::string, Family> written;
  std::map<std::string, std::string> dropped;  // manifests taken away, and under which browser
  // Per user, a browser that is not there gets no directories of its own
  // unless it is named.
  const bool only_present = o.browsers.empty() && !o.place.system && o.place.dir.empty();
  size_t absent = 0, considered = 0;
  for (const Browser* b : Chosen(o)) {
    const std::vector<std::string>& callers = CallersFor(o, b->family);
    const std::vector<std::string>& removed = RemovedFor(o, b->family);
    if (callers.empty() && removed.empty()) {
      lines.push_back({Mark::None, b->name, std::string("skipped: no ") + CallerOption(b->family) + " given"});
      continue;
    }
    ++considered;
    std::string looked;
    if (only_present && !BrowserPresent(*b, &looked)) {
      ++absent;
      lines.push_back({Mark::None, b->name,
                       "skipped: not installed for this account (" + looked + "); --browser " + b->name +
                           " registers it anyway"});
      continue;
    }
    // A helper the browser cannot start its way is not registered for it.
    const std::optional<Line> refused =
        callers.empty() ? std::nullopt
                        : JudgeStartForInstall(*b, HowStarts(*b, ReadPolicies(*b)), o.place.helper, o.force);
    if (refused) {
      lines.push_back(*refused);
      if (refused->mark == Mark::Fail) continue;
    }
    std::string path, done, err;
    if (!ManifestPlace(*b, o.place, &path, &err)) {
      lines.push_back({Mark::Fail, b->name, err});
      continue;
    }
    // On Linux both families read the same file name, so one --dir can
    // serve only one of them.
    auto [it, fresh] = written.emplace(path, b->family);
    if (!fresh && it->second != b->family) {
      lines.push_back({Mark::Fail, b->name,
                       path + " already holds the other browser family's manifest; install them one at a time "
                              "with --browser and separate directories"});
      continue;
    }
    if (auto d = dropped.find(path); d != dropped.end()) {
      lines.push_back({Mark::None, b->name, "its manifest " + path + " was taken away under " + d->second});
      continue;
    }
    Manifest m;
    m.name = kHostName;
    m.description = kDescription;
    m.path = o.place.helper;
    m.type = "stdio";
    m.allowed_origins = o.origins;
    m.allowed_extensions = o.extension_ids;
    bool only_placeholder = false, emptied = false, changed = false;
    if (!WriteManifest(path, m, b->family, o, removed, &done, &only_placeholder, &emptied, &changed, &err)) {
      lines.push_back({Mark::Fail, b->name, err});
      continue;
    }
    if (emptied) {
      dropped.emplace(path, b->name);
      DropManifest(*b, path, o, &lines);
      continue;
    }
    if (done.starts_with("nothing to remove")) {
      lines.push_back({Mark::None, b->name, done});
      continue;
    }
    Line wrote(Mark::Ok, b->name, done);
    wrote.changed = changed;
    lines.push_back(wrote);
    if (only_placeholder) {
      lines.push_back({Mark::Warn, b->name,
                       "it allows only the installer's placeholder, which no extension has; install again with " +
                           std::string(b->family == Family::Chromium
                                           ? "--origin chrome-extension://<the extension's ID>/"
                                           : "--extension-id <the add-on's ID>")});
    }
    // A named directory is the whole registration: the browser that reads
    // it is told so by its own command line.
    if (!o.place.dir.empty()) continue;
    if (!Register(*b, o.place, path, &done, &err)) {
      lines.push_back({Mark::Fail, b->name, err});
    } else if (!done.empty()) {
      lines.push_back(Changed({Mark::Ok, b->name, done}));
    }
  }
  if (considered > 0 && absent == considered) {
    lines.push_back({Mark::Fail, "browsers", "none of them is installed for this account, so nothing was registered",
                     "name the browser to register it anyway: tolvane-admin install --browser NAME ..."});
  }
  // Where the package registers the helper from its list, that list is the
  // whole truth: a caller added here alone is taken away by its next run.
  if (o.place.system && o.place.dir.empty() && !AnyFailed(lines)) {
    std::vector<std::string> callers = o.origins;
    callers.insert(callers.end(), o.extension_ids.begin(), o.extension_ids.end());
    for (const std::string& c : callers) {
      const std::string list = PackageListLacks(o.place.helper, c);
      if (list.empty()) continue;
      const std::optional<std::string> word = ShellWord(c);
      lines.push_back({Mark::Warn, "install",
                       c + " is not in the package's list of callers, " + list +
                           ": tolvane-register, which the package runs on every upgrade, takes it away again",
                       word ? PackageCallerFix(o.place.helper, *word) : InWords("add it to " + list + " by hand")});
    }
  }
  return lines;
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

bool ParseInstallerValues(const std::map<std::string, std::string>& values, const std::string& helper,
                          InstallOptions* o, std::optional<config::Config>* cfg, std::string* err) {
  *o = InstallOptions{};
  o->installer = true;
  o->place.system = true;
  o->place.helper = helper;
  cfg->reset();
  auto value = [&values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  for (std::string origin : SplitList(value("AllowedOrigins").value_or(""))) {
    origin = NormalizeOrigin(origin);
    if (!CheckOrigin(origin, err)) return false;
    o->origins.push_back(origin);
  }
  for (const std::string& id : SplitList(value("AllowedExtensions").value_or(""))) {
    if (!CheckExtensionID(id, err)) return false;
    o->extension_ids.push_back(id);
  }
  if (o->origins.empty() && o->extension_ids.empty()) {
    *err = "the installer gave neither AllowedOrigins nor AllowedExtensions";
    return false;
  }
  config::Config c;
  const struct {
    const char* name;
    std::string* text;
    std::optional<std::string>* optional;
  } fields[] = {
      {"CompanyId", &c.Registration.CompanyID, nullptr},
      {"SiteId", &c.Registration.SiteID, nullptr},
      {"HostId", nullptr, &c.Overrides.AssetInfo.HostID},
      {"UserId", nullptr, &c.Overrides.AssetInfo.UserID},
      {"AssetId", nullptr, &c.Overrides.AssetInfo.AssetID},
  };
  for (const auto& f : fields) {
    const std::optional<std::string> v = value(f.name);
    if (!v) continue;
    if (!config::CheckConfigText(f.name, *v, err)) return false;
    if (f.text != nullptr) *f.text = *v;
    else *f.optional = *v;
  }
  if (value("CompanyId") || value("SiteId")) *cfg = c;
  return true;
}

Line WriteInstallerConfig(config::Config cfg) {
  const std::string name = platform::PlatformConfig().GetEntry(platform::ConfigFileType).Name;
  const std::string path = platform::Join({config::SystemConfigDir(), name});
  if (os::FileExists(path)) return {Mark::None, "configuration", "kept " + path + ": the installer never replaces one"};
  std::string err;
  if (!config::MakeConfigDir(config::SystemConfigDir(), &err)) return {Mark::Fail, "configuration", err};
  err = config::Save(path, cfg, false);
  if (!err.empty()) return {Mark::Fail, "configuration", err};
  return Changed({Mark::Ok, "configuration", "wrote " + path + " with machineId " + *cfg.MachineID});
}

std::vector<Line> CheckHelper(const std::string& helper) {
  // The configuration judged as diagnose judges it, in its words and with
  // its fixes; what fails there is a warning here, since the registration
  // stands whatever the helper finds (the package registers before anyone
  // writes a configuration).
  std::vector<Line> checked;
  const bool stops = !CheckConfiguration(helper, &checked).empty();
  std::vector<Line> lines;
  for (Line& l : checked) {
    if (l.mark == Mark::Fail) l.mark = Mark::Warn;
    // Only what is wrong, and where it was found.
    if (l.mark != Mark::Ok || l.check == "found") lines.push_back(l);
  }
  if (stops) return lines;
  std::string detail;
  if (hostcall::VersionRoundTrip(helper, {}, &detail)) {
    lines.push_back({Mark::Ok, "helper", detail});
  } else {
    lines.push_back({Mark::Warn, "helper", detail + "; see: tolvane-admin diagnose --helper " + helper});
  }
  return lines;
}

std::vector<Line> Uninstall(const InstallOptions& o) {
  std::vector<Line> lines;
  const std::vector<const Browser*> chosen = Chosen(o);
  // The manifests that registrations named or that sit where install puts
  // them, each with the browser that led to it; removed only at the end,
  // when no registration is left that still needs them.
  // A file is reported under the browser whose registration named it,
  // else under the first whose place it is.
  struct Candidate {
    std::string path;
    const Browser* browser;
    bool named;
  };
  std::vector<Candidate> candidates;
  auto consider = [&candidates](const std::string& path, const Browser* b, bool named) {
    for (Candidate& c : candidates) {
      if (c.path != path) continue;
      if (named && !c.named) c = {path, b, true};
      return;
    }
    candidates.push_back({path, b, named});
  };
  // A registration that browsers share is one: it goes only when every
  // browser that reads it was asked for, and the line that removes it
  // names them all.
  std::map<std::string, SharedRegistration> shared;  // by browser name
  std::map<std::string, std::string> removed_by;     // registration -> the browser it was removed under
  auto removing = [&](const Browser* b, std::string done) {
    if (!o.place.dir.empty()) return done;
    const SharedRegistration& r = shared[b->name];
    if (done == "removed " + r.where) {
      removed_by.emplace(r.where, b->name);
      if (r.readers.size() > 1) done += ", the registration of " + Names(r.readers);
    }
    return done;
  };
  for (const Browser* b : chosen) {
    std::string named, done, err, place;
    SharedRegistration& r = shared[b->name];
    if (!RegistrationOf(*b, o.place, &r, &err)) r = SharedRegistration{};
    if (o.place.dir.empty() && !o.browsers.empty() && r.present) {
      std::vector<const Browser*> others;
      for (const Browser* reader : r.readers) {
        if (std::find(chosen.begin(), chosen.end(), reader) == chosen.end()) others.push_back(reader);
      }
      if (!others.empty()) {
        std::string fix = AdminCommand().value_or("tolvane-admin") + " uninstall" + (o.place.system ? " --system" : "");
        for (const Browser* reader : r.readers) fix += std::string(" --browser ") + reader->name;
        lines.push_back({Mark::Fail, b->name,
                         "kept " + r.where + ": " + Names(others) + (others.size() > 1 ? " read" : " reads") +
                             " it too and would lose " + (others.size() > 1 ? "their" : "its") + " registration",
                         "to take it from all of them: " + fix});
        continue;
      }
    }
    if (!o.place.dir.empty()) {
      // Nothing was registered for a named directory.
    } else if (!Unregister(*b, o.place, &named, &done, &err)) {
      lines.push_back({Mark::Fail, b->name, err});
    } else {
      const size_t nl = done.find('\n');
      PushDone(&lines, b->name, removing(b, done.substr(0, nl)) + (nl == std::string::npos ? "" : done.substr(nl)));
    }
    if (!named.empty()) consider(named, b, true);
    if (ManifestPlace(*b, o.place, &place, &err)) consider(place, b, false);
  }
  for (const auto& [path, b, named] : candidates) {
    std::string bytes, err;
    bool missing = false;
    if (!os::ReadWholeFile(path, &bytes, &missing, &err)) {
      if (!missing) lines.push_back({Mark::Fail, b->name, "cannot read " + path + ": " + err});
      continue;
    }
    if (!IsOurs(bytes)) {
      lines.push_back({Mark::None, b->name, path + " is not a manifest of " + kHostName + "; left alone"});
    } else if (StillRegistered(path)) {
      lines.push_back({Mark::None, b->name, "kept " + path + ": another registration still names it"});
    } else if (!os::RemoveFile(path, &err)) {
      lines.push_back({Mark::Fail, b->name, err});
    } else {
      lines.push_back(Changed({Mark::Ok, b->name, removing(b, "removed " + path)}));
      const std::vector<std::string> dirs = RemoveMadeDirs(platform::Dir(path), &err);
      if (!dirs.empty()) lines.push_back(Changed({Mark::Ok, b->name, "removed " + List(dirs) + ", which install made"}));
    }
  }
  for (const Browser* b : chosen) {
    bool reported = false;
    for (const Line& l : lines) reported = reported || l.subject == b->name;
    if (reported) continue;
    const auto by = removed_by.find(shared[b->name].where);
    lines.push_back({Mark::None, b->name,
                     by != removed_by.end() ? "its registration went with " + by->second + "'s"
                                            : std::string("nothing installed")});
  }
  // Registrations first, files after them: reported browser by browser.
  auto rank = [&chosen](const Line& l) {
    size_t i = 0;
    while (i < chosen.size() && l.subject != chosen[i]->name) ++i;
    return i;
  };
  std::stable_sort(lines.begin(), lines.end(), [&rank](const Line& a, const Line& b) { return rank(a) < rank(b); });
  return lines;
}

namespace {

// A machine-wide change that failed for an account that may not make it
// says only "Permission denied" in each line: say why, first.
void ExplainSystemFailure(const InstallOptions& o, const char* command, std::vector<Line>* lines) {
  if (!o.place.system || !o.place.dir.empty() || !AnyFailed(*lines) || trust::RunningElevated()) return;
  lines->insert(lines->begin(),
                Line(Mark::None, command,
                     std::string("--system changes machine-wide places, which only root (on Windows, an "
                                 "elevated administrator) may change, and this account (") +
                         trust::CurrentAccount() + ") is neither: run it with sudo, or from an elevated prompt"));
}

}  // namespace

int InstallCommand(const std::vector<std::string>& args) {
  InstallOptions o;
  std::string err;
  if (!ParseInstallOptions(args, false, &o, &err)) return Usage(err);
  std::optional<config::Config> cfg;
  if (o.installer) {
    std::map<std::string, std::string> values;
    if (!ReadInstallerValues(&values, &err) || !ParseInstallerValues(values, hostcall::DefaultHelperPath(), &o, &cfg, &err)) {
      Print(Err(), "tolvane-admin: " + text::Visible(err) + "\n");  // the installer's values may hold anything
      return 1;
    }
  }
  std::vector<Line> lines = Install(o);
  RememberCallers(o, &lines);
  if (cfg && !AnyFailed(lines)) lines.push_back(WriteInstallerConfig(*cfg));
  if (!AnyFailed(lines)) {
    const std::vector<Line> checks = CheckHelper(o.place.helper);
    lines.insert(lines.end(), checks.begin(), checks.end());
  }
  ExplainSystemFailure(o, "install", &lines);
  return PrintSteps(lines, o.json, {{"command", "install"}});
}

int UninstallCommand(const std::vector<std::string>& args) {
  InstallOptions o;
  std::string err;
  if (!ParseInstallOptions(args, true, &o, &err)) return Usage(err);
  std::vector<Line> lines = Uninstall(o);
  // What other accounts registered for themselves outlives the machine's
  // registrations, and the package's helper with them: said, never touched.
  if (o.place.system && o.place.dir.empty() && trust::RunningElevated()) {
    std::vector<std::pair<std::string, std::string>> places;
    for (const Browser* b : Chosen(o)) {
      std::string place;
      if (ManifestPlace(*b, o.place, &place, &err)) places.emplace_back(b->name, place);
    }
    ClearMadeDirsNotes(places, &lines);
    ListLeftRegistrations(Chosen(o), o.place.helper, &lines);
    lines.push_back(WhatStays());
  }
  ExplainSystemFailure(o, "uninstall", &lines);
  return PrintSteps(lines, o.json, {{"command", "uninstall"}});
}

}  // namespace tolvane::admin
