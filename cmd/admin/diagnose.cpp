#include "cmd/admin/diagnose.h"

#include <algorithm>

#include "cmd/admin/hosts.h"
#include "cmd/admin/query.h"
#include "cmd/admin/spawn.h"
#include "internal/config/config.h"
#include "shared/os/os.h"
#include "internal/platform/platform.h"
#include "shared/json/json.h"

namespace tolvane::admin {
namespace {

constexpr int kHelperTimeoutMs = 15000;

std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendString(&out, s);
  return out;
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const size_t nl = t.find_last_of('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

void CheckCallers(const std::string& subject, const Manifest& m, Family family, std::vector<Line>* lines) {
  const bool chromium = family == Family::Chromium;
  const char* key = chromium ? "allowed_origins" : "allowed_extensions";
  const std::vector<std::string>& callers = chromium ? m.allowed_origins : m.allowed_extensions;
  std::vector<std::string> problems;
  if (!(chromium ? m.has_origins : m.has_extensions)) problems.push_back(std::string("\"") + key + "\" is missing");
  else if (callers.empty()) problems.push_back(std::string("\"") + key + "\" lists nobody");
  for (const std::string& c : callers) {
    std::string err;
    if (!(chromium ? CheckOrigin(c, &err) : CheckExtensionID(c, &err))) problems.push_back(err);
  }
  if (problems.empty()) {
    lines->push_back({Mark::Ok, subject, std::string(key) + ": " + std::to_string(callers.size()) + " well formed"});
  } else {
    lines->push_back({Mark::Fail, subject, std::string(key) + ": " + Join(problems)});
  }
}

void CheckConfiguration(const std::string& helper, std::vector<Line>* lines) {
  const platform::FileDetail& table = platform::PlatformConfig();
  const std::string name = table.GetEntry(platform::ConfigFileType).Name;
  const std::string primary = platform::Join({table.GetPath(platform::ConfigFileType), name});
  const std::string fallback = platform::Join({platform::Dir(helper), name});
  std::string ignored;
  // Opened as the helper opens it: only failing to open falls back.
  os::File f = os::OpenForRead(primary, &ignored);
  if (f.valid()) {
    lines->push_back({Mark::Ok, "configuration", "found at " + primary});
  } else {
    f = os::OpenForRead(fallback, &ignored);
    if (!f.valid()) {
      lines->push_back({Mark::Fail, "configuration", "found neither at " + primary + " nor beside the helper at " +
                                                         fallback + " (the helper will not start)"});
      return;
    }
    lines->push_back({Mark::Ok, "configuration", "not at " + primary + "; found beside the helper at " + fallback});
  }
  config::Config cfg;
  std::string err;
  if (!config::Parse(&f, &cfg, &err)) {
    lines->push_back({Mark::Fail, "configuration", "does not parse: " + err + " (the helper will not start)"});
    return;
  }
  lines->push_back({Mark::Ok, "configuration",
                    "parses: companyId " + Quoted(cfg.Registration.CompanyID) + ", siteId " +
                        Quoted(cfg.Registration.SiteID) + ", machineId " +
                        (cfg.MachineID ? Quoted(*cfg.MachineID) : std::string("absent"))});
}

}  // namespace

bool ParseDiagnoseOptions(const std::vector<std::string>& args, DiagnoseOptions* o, std::string* err) {
  *o = DiagnoseOptions{};
  o->helper = DefaultHelperPath();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--browser" && a != "--dir" && a != "--helper") {
      *err = (a.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + a;
      return false;
    }
    if (i + 1 >= args.size()) {
      *err = a + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    if (a == "--browser") {
      const Browser* b = FindBrowser(value);
      if (b == nullptr) {
        *err = "unknown browser \"" + value + "\" (" + BrowserNames() + ")";
        return false;
      }
      if (std::find(o->browsers.begin(), o->browsers.end(), b) == o->browsers.end()) o->browsers.push_back(b);
    } else {
      (a == "--dir" ? o->dir : o->helper) = value;
    }
  }
  return true;
}

bool VersionRoundTrip(const std::string& helper, const std::vector<std::string>& args, std::string* detail) {
  RunOptions run;
  run.argv = {helper};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.cwd = platform::Dir(helper);
  run.input = FrameRequest("version", "diagnose");
  run.timeout_ms = kHelperTimeoutMs;
  RunResult result;
  std::string err;
  if (!Run(run, &result, &err)) {
    *detail = "cannot start the helper: " + err;
    return false;
  }
  if (result.timed_out) {
    *detail = "the helper did not answer within " + std::to_string(kHelperTimeoutMs / 1000) + " seconds";
    return false;
  }
  std::string body;
  if (result.status != 0 || !UnframeReply(result.out, &body, &err)) {
    *detail = "the helper ended with status " + std::to_string(result.status) + " and no reply";
    const std::string last = LastLine(result.err);
    if (!last.empty()) *detail += ": " + last;
    return false;
  }
  std::string query, version, protocol;
  const json::Member response[] = {json::Member::Text("version", &version),
                                   json::Member::Text("protocolVersion", &protocol)};
  const json::Member reply[] = {json::Member::Text("query", &query), json::Member::Nested("response", response)};
  json::StringSource source(body);
  if (!json::Decode(source, reply, "reply", &err) || query != "version" || version.empty()) {
    *detail = "the reply is not a version answer: " + body;
    return false;
  }
  *detail = "answered \"version\": " + version + ", protocol " + protocol;
  return true;
}

std::vector<Line> CheckManifest(const std::string& subject, const std::string& path, std::optional<Family> family) {
  std::vector<Line> lines;
  std::string bytes, err;
  bool missing = false;
  if (!ReadWholeFile(path, &bytes, &missing, &err)) {
    lines.push_back({Mark::Fail, subject, missing ? "manifest " + path + " does not exist" : "cannot read " + err});
    return lines;
  }
  std::string_view text = bytes;
  if (HasByteOrderMark(text)) {
    lines.push_back({Mark::Fail, subject, "manifest " + path + " starts with a UTF-8 byte-order mark"});
    text.remove_prefix(3);
  } else {
    lines.push_back({Mark::Ok, subject, "manifest " + path + ", no byte-order mark"});
  }
  Manifest m;
  if (!ParseManifest(text, &m, &err)) {
    lines.push_back({Mark::Fail, subject, "manifest does not parse: " + err});
    return lines;
  }
  lines.push_back({Mark::Ok, subject, "manifest parses"});

  std::vector<std::string> problems;
  if (m.name != kHostName) {
    problems.push_back("name " + Quoted(m.name) + (ValidHostName(m.name) ? "" : " is not a valid host name and") +
                       " is not " + kHostName);
  }
  if (m.type != "stdio") problems.push_back("type " + Quoted(m.type) + " is not \"stdio\"");
  if (m.description.empty()) problems.push_back("the description, which browsers require, is empty");
  if (problems.empty()) {
    lines.push_back({Mark::Ok, subject, std::string("name ") + kHostName + ", type stdio, description present"});
  } else {
    lines.push_back({Mark::Fail, subject, Join(problems)});
  }

  const Family f = family ? *family : (m.has_extensions && !m.has_origins ? Family::Firefox : Family::Chromium);
  CheckCallers(subject, m, f, &lines);

  std::string helper;
  if (!ResolveHelperPath(path, m.path, &helper, &err)) {
    lines.push_back({Mark::Fail, subject, "path: " + err});
    return lines;
  }
  if (!FileExists(helper)) {
    lines.push_back({Mark::Fail, subject, "path: " + helper + " does not exist"});
    return lines;
  }
  lines.push_back({Mark::Ok, subject, "path " + helper + " exists"});
  // Started with the arguments the browser passes: the caller's origin, or
  // for Firefox the manifest's path and the add-on's ID.
  std::vector<std::string> args;
  if (f == Family::Chromium && !m.allowed_origins.empty()) args = {m.allowed_origins[0]};
  if (f == Family::Firefox && !m.allowed_extensions.empty()) args = {path, m.allowed_extensions[0]};
  std::string detail;
  const bool ran = VersionRoundTrip(helper, args, &detail);
  lines.push_back({ran ? Mark::Ok : Mark::Fail, subject, "runs: " + detail});
  return lines;
}

std::vector<Line> Diagnose(const DiagnoseOptions& o) {
  std::vector<Line> lines;
  std::vector<const Browser*> browsers = o.browsers;
  if (browsers.empty()) {
    for (const Browser& b : Browsers()) browsers.push_back(&b);
  }
  if (!o.dir.empty()) {
    // One directory, as a browser started with --user-data-dir reads it.
    std::vector<std::string> seen;
    for (const Browser* b : browsers) {
      std::string path, err;
      if (!ManifestPlace(*b, Placement{false, o.dir, o.helper}, &path, &err)) continue;
      if (std::find(seen.begin(), seen.end(), path) != seen.end() || !FileExists(path)) continue;
      seen.push_back(path);
      std::vector<Line> checked = CheckManifest("manifest", path, std::nullopt);
      lines.insert(lines.end(), checked.begin(), checked.end());
    }
    if (seen.empty()) lines.push_back({Mark::Fail, "manifest", "none in " + o.dir});
  } else {
    bool any = false;
    for (const Browser* b : browsers) {
      const std::vector<Registration> found = FindRegistrations(*b);
      if (found.empty()) {
        lines.push_back({o.browsers.empty() ? Mark::None : Mark::Fail, b->name, "not registered"});
      }
      for (const Registration& r : found) {
        any = true;
        if (!r.problem.empty()) {
          lines.push_back({Mark::Fail, b->name, "registered in " + r.where + ", but " + r.problem});
          continue;
        }
        lines.push_back({Mark::Ok, b->name, "registered in " + r.where});
        std::vector<Line> checked = CheckManifest(b->name, r.manifest, b->family);
        lines.insert(lines.end(), checked.begin(), checked.end());
      }
    }
    if (!any) lines.push_back({Mark::Fail, "browsers", "no browser has the host registered"});
  }
  CheckConfiguration(o.helper, &lines);
  std::string detail;
  const bool ran = VersionRoundTrip(o.helper, {}, &detail);
  lines.push_back({ran ? Mark::Ok : Mark::Fail, "helper", o.helper + ": " + detail});
  return lines;
}

int DiagnoseCommand(const std::vector<std::string>& args) {
  DiagnoseOptions o;
  std::string err;
  if (!ParseDiagnoseOptions(args, &o, &err)) return Usage(err);
  const std::vector<Line> lines = Diagnose(o);
  const int status = PrintLines(lines);
  size_t failed = 0;
  for (const Line& l : lines) failed += l.mark == Mark::Fail ? 1 : 0;
  Print(Out(), failed == 0 ? "all checks passed\n" : std::to_string(failed) + " failed\n");
  return status;
}

}  // namespace tolvane::admin
