#include "cmd/admin/install.h"

#include <algorithm>
#include <map>

#include "cmd/admin/query.h"
#include "shared/os/os.h"
#include "internal/platform/platform.h"

namespace tolvane::admin {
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

const char* CallerOption(Family f) { return f == Family::Chromium ? "--origin" : "--extension-id"; }

// Whether `bytes` is a manifest of our host, whatever else it says.
bool IsOurs(std::string_view bytes) {
  if (HasByteOrderMark(bytes)) bytes.remove_prefix(3);
  Manifest m;
  std::string ignored;
  return ParseManifest(bytes, &m, &ignored) && m.name == kHostName;
}

// Puts `text` at `path` unless it is there already. Returns what was done.
bool WriteManifest(const std::string& path, const std::string& text, std::string* done, std::string* err) {
  if (!os::MakeDirs(platform::Dir(path), 0755, err)) return false;
  std::string current;
  bool missing = false;
  const bool exists = ReadWholeFile(path, &current, &missing, err) || !missing;
  if (exists) {
    if (current == text) {
      *done = path + " is up to date";
      return true;
    }
    if (!IsOurs(current)) {
      *err = path + " exists and is not a manifest of " + kHostName + "; left alone";
      return false;
    }
  }
  os::File f = os::CreateForWrite(path, exists, err);
  if (!f.valid() || !f.WriteAll(text.data(), text.size(), err)) return false;
  *done = (exists ? "replaced " : "wrote ") + path;
  return true;
}

}  // namespace

bool ParseInstallOptions(const std::vector<std::string>& args, bool uninstall, InstallOptions* o, std::string* err) {
  *o = InstallOptions{};
  o->place.helper = DefaultHelperPath();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    const bool takes_value = a == "--browser" || a == "--dir" || a == "--helper" ||
                             (!uninstall && (a == "--origin" || a == "--extension-id"));
    if (takes_value) {
      if (i + 1 >= args.size()) {
        *err = a + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (a == "--system") {
      o->place.system = true;
    } else if (a == "--browser") {
      const Browser* b = FindBrowser(value);
      if (b == nullptr) {
        *err = "unknown browser \"" + value + "\" (" + BrowserNames() + ")";
        return false;
      }
      if (std::find(o->browsers.begin(), o->browsers.end(), b) == o->browsers.end()) o->browsers.push_back(b);
    } else if (a == "--dir" || a == "--helper") {
      if (!IsAbsolutePath(value)) {
        *err = a + " needs an absolute path, not \"" + value + "\"";
        return false;
      }
      (a == "--dir" ? o->place.dir : o->place.helper) = value;
    } else if (!uninstall && a == "--origin") {
      if (!CheckOrigin(value, err)) return false;
      o->origins.push_back(value);
    } else if (!uninstall && a == "--extension-id") {
      if (!CheckExtensionID(value, err)) return false;
      o->extension_ids.push_back(value);
    } else {
      *err = (a.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + a;
      return false;
    }
  }
  if (uninstall) return true;
  if (o->origins.empty() && o->extension_ids.empty()) {
    *err = "install needs --origin (Chromium family) or --extension-id (Firefox)";
    return false;
  }
  for (const Browser* b : o->browsers) {
    if (CallersFor(*o, b->family).empty()) {
      *err = std::string("--browser ") + b->name + " needs " + CallerOption(b->family);
      return false;
    }
  }
  return true;
}

std::vector<Line> Install(const InstallOptions& o) {
  std::vector<Line> lines;
  if (!FileExists(o.place.helper)) {
    lines.push_back({Mark::Fail, "helper", "no program file at " + o.place.helper + " (name it with --helper)"});
    return lines;
  }
  std::map<std::string, Family> written;
  for (const Browser* b : Chosen(o)) {
    const std::vector<std::string>& callers = CallersFor(o, b->family);
    if (callers.empty()) {
      lines.push_back({Mark::None, b->name, std::string("skipped: no ") + CallerOption(b->family) + " given"});
      continue;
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
    Manifest m;
    m.name = kHostName;
    m.description = kDescription;
    m.path = o.place.helper;
    m.type = "stdio";
    m.allowed_origins = o.origins;
    m.allowed_extensions = o.extension_ids;
    if (!WriteManifest(path, RenderManifest(m, b->family), &done, &err)) {
      lines.push_back({Mark::Fail, b->name, err});
      continue;
    }
    lines.push_back({Mark::Ok, b->name, done});
    // A named directory is the whole registration: the browser that reads
    // it is told so by its own command line.
    if (!o.place.dir.empty()) continue;
    if (!Register(*b, o.place, path, &done, &err)) {
      lines.push_back({Mark::Fail, b->name, err});
    } else if (!done.empty()) {
      lines.push_back({Mark::Ok, b->name, done});
    }
  }
  return lines;
}

std::vector<Line> Uninstall(const InstallOptions& o) {
  std::vector<Line> lines;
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
  for (const Browser* b : Chosen(o)) {
    std::string named, done, err, place;
    if (!o.place.dir.empty()) {
      // Nothing was registered for a named directory.
    } else if (!Unregister(*b, o.place, &named, &done, &err)) {
      lines.push_back({Mark::Fail, b->name, err});
    } else if (!done.empty()) {
      lines.push_back({Mark::Ok, b->name, done});
    }
    if (!named.empty()) consider(named, b, true);
    if (ManifestPlace(*b, o.place, &place, &err)) consider(place, b, false);
  }
  for (const auto& [path, b, named] : candidates) {
    std::string bytes, err;
    bool missing = false;
    if (!ReadWholeFile(path, &bytes, &missing, &err)) {
      if (!missing) lines.push_back({Mark::Fail, b->name, "cannot read " + path + ": " + err});
      continue;
    }
    if (!IsOurs(bytes)) {
      lines.push_back({Mark::None, b->name, path + " is not a manifest of " + kHostName + "; left alone"});
    } else if (StillRegistered(path)) {
      lines.push_back({Mark::None, b->name, "kept " + path + ": another registration still names it"});
    } else if (!RemoveFile(path, &err)) {
      lines.push_back({Mark::Fail, b->name, err});
    } else {
      lines.push_back({Mark::Ok, b->name, "removed " + path});
    }
  }
  const std::vector<const Browser*> chosen = Chosen(o);
  for (const Browser* b : chosen) {
    bool reported = false;
    for (const Line& l : lines) reported = reported || l.subject == b->name;
    if (!reported) lines.push_back({Mark::None, b->name, "nothing installed"});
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

int InstallCommand(const std::vector<std::string>& args) {
  InstallOptions o;
  std::string err;
  if (!ParseInstallOptions(args, false, &o, &err)) return Usage(err);
  return PrintLines(Install(o));
}

int UninstallCommand(const std::vector<std::string>& args) {
  InstallOptions o;
  std::string err;
  if (!ParseInstallOptions(args, true, &o, &err)) return Usage(err);
  return PrintLines(Uninstall(o));
}

}  // namespace tolvane::admin
