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

// The browser's own words for what goes wrong, so that an administrator
// holding one can find the line that explains it.
constexpr const char* kForbidden = "\"Access to the specified native messaging host is forbidden.\"";
constexpr const char* kNotFound = "\"Specified native messaging host not found.\"";
constexpr const char* kDisabled = "\"Access to the native messaging host was disabled by the system administrator.\"";
constexpr const char* kCommunicating = "\"Error when communicating with the native messaging host.\"";

std::string List(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return "[" + out + "]";
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string InstallFix(Family f, bool system, const std::string& caller) {
  const bool chromium = f == Family::Chromium;
  return std::string("tolvane-admin install") + (system ? " --system" : "") +
         (chromium ? " --origin " : " --extension-id ") +
         (!caller.empty() ? caller : chromium ? "chrome-extension://<the extension's ID>/" : "<the add-on's ID>");
}

void CheckCallers(const std::string& subject, const Manifest& m, Family family, const ManifestExpectations& expect,
                  std::vector<Line>* lines) {
  const bool chromium = family == Family::Chromium;
  const char* key = chromium ? "allowed_origins" : "allowed_extensions";
  const std::vector<std::string>& callers = chromium ? m.allowed_origins : m.allowed_extensions;
  const std::string expected = chromium ? expect.origin : expect.extension_id;
  const std::string placeholder = chromium ? kPlaceholderOrigin : kPlaceholderExtensionID;
  const std::string fix = InstallFix(family, expect.system, expected);
  std::vector<std::string> problems;
  if (!(chromium ? m.has_origins : m.has_extensions)) problems.push_back(std::string("\"") + key + "\" is missing");
  else if (callers.empty()) problems.push_back(std::string("\"") + key + "\" lists nobody");
  for (const std::string& c : callers) {
    std::string err;
    if (!(chromium ? CheckOrigin(c, &err) : CheckExtensionID(c, &err))) problems.push_back(err);
  }
  if (!problems.empty()) {
    lines->push_back({Mark::Fail, subject, std::string(key) + ": " + Join(problems), fix});
    return;
  }
  const std::string listed = std::string(key) + " " + List(callers);
  if (!expected.empty() && !Contains(callers, expected)) {
    lines->push_back({Mark::Fail, subject,
                      listed + " does not allow " + expected + (chromium ? std::string(" (the browser says ") +
                                                                               kForbidden + ")"
                                                                         : std::string("")),
                      fix});
  } else if (callers.size() == 1 && callers[0] == placeholder) {
    lines->push_back({Mark::Fail, subject,
                      listed + " holds only the installer's placeholder, which no extension has" +
                          (chromium ? std::string(" (the browser says ") + kForbidden + ")" : std::string("")),
                      fix});
  } else if (Contains(callers, placeholder)) {
    lines->push_back({Mark::Warn, subject, listed + " still holds the installer's placeholder " + placeholder});
  } else {
    lines->push_back({Mark::Ok, subject, listed + (expected.empty() ? "" : " allows " + expected)});
  }
}

// The configuration as the helper finds it: the machine-wide file, else
// the one beside the helper; only failing to open the first falls back.
// Returns the key of the failure that keeps the helper from starting, or "".
std::string CheckConfiguration(const std::string& helper, std::vector<Line>* lines) {
  const platform::FileDetail& table = platform::PlatformConfig();
  const std::string name = table.GetEntry(platform::ConfigFileType).Name;
  const std::string primary = platform::Join({table.GetPath(platform::ConfigFileType), name});
  const std::string fallback = platform::Join({platform::Dir(helper), name});
  const std::string generate = "tolvane-admin config generate --out " + primary +
                               " --company-id <company> --site-id <site>";
  const char* subject = "configuration";
  std::string path = primary, err;
  os::File f = os::OpenRegularForRead(primary, &err);
  const FileAccess primary_access = InspectFile(primary);
  std::string not_primary;  // why the machine-wide file was not used
  if (!f.valid()) {
    if (primary_access.state == FileAccess::State::Missing) not_primary = "not at " + primary;
    else if (primary_access.state == FileAccess::State::Hidden)
      not_primary = "cannot tell whether " + primary + " exists (" + primary_access.hidden_by +
                    " cannot be searched by " + CurrentAccount() + ")";
    else not_primary = primary + " exists but cannot be read by " + CurrentAccount() + " (" + err + ")";
    path = fallback;
    f = os::OpenRegularForRead(fallback, &err);
    if (!f.valid()) {
      lines->push_back({Mark::Fail, subject,
                        not_primary + ", nor beside the helper at " + fallback +
                            ": the helper will not start (the browser says " + kCommunicating + ")",
                        primary_access.state == FileAccess::State::Missing
                            ? generate
                            : "make " + primary + " readable by every account (chmod 0644 " + primary +
                                  ", and 0755 on the directories above it)",
                        "configuration"});
      return "configuration";
    }
    // A file that exists but is closed to this account is worth a failure
    // of its own: the helper of every other such account falls back too.
    lines->push_back({primary_access.state == FileAccess::State::Missing ? Mark::Ok : Mark::Fail, subject,
                      not_primary + "; found beside the helper at " + fallback,
                      primary_access.state == FileAccess::State::Missing
                          ? ""
                          : "chmod 0644 " + primary + ", and 0755 on the directories above it"});
  } else {
    lines->push_back({Mark::Ok, subject, "found at " + primary});
  }
  const FileAccess a = path == primary ? primary_access : InspectFile(path);
  // Every account's helper takes its identity and registration from this
  // file: it must be the administrators' (or, beside a helper of the
  // caller's own, the caller's), down to its directory.
  if (!a.foreign_owner.empty()) {
    lines->push_back({Mark::Fail, subject, "another account could rewrite it: " + a.foreign_owner,
                      "give it and its directory back to the administrators (chown root " + path +
                          " and its directory), or write a new one: " + generate + " --force"});
  }
  if (!a.open_to_others.empty()) {
    lines->push_back({Mark::Fail, subject, "anyone could rewrite it: " + a.open_to_others,
                      "remove the write access of others (chmod go-w), or move the file to " + primary});
  }
  if (path == primary && !a.closed_to_others.empty()) {
    lines->push_back({Mark::Fail, subject,
                      "the helpers of other accounts cannot read it: " + a.closed_to_others,
                      "chmod 0644 " + primary + ", and 0755 on the directories above it"});
  }
  config::Config cfg;
  if (!config::Parse(&f, &cfg, &err)) {
    lines->push_back({Mark::Fail, subject,
                      "does not parse: " + err + " (the helper will not start; the browser says " +
                          kCommunicating + ")",
                      "correct the JSON of " + path + ", or write a new one: " + generate, "configuration"});
    return "configuration";
  }
  lines->push_back({Mark::Ok, subject,
                    "parses: companyId " + Quoted(cfg.Registration.CompanyID) + ", siteId " +
                        Quoted(cfg.Registration.SiteID) + ", machineId " +
                        (cfg.MachineID ? Quoted(*cfg.MachineID) : std::string("absent"))});
  if (cfg.MachineID && *cfg.MachineID == config::kExampleMachineID) {
    lines->push_back({Mark::Fail, subject,
                      "machineId is the example configuration's: every machine given this file reports the same "
                      "identifier",
                      "write this machine's own: " + generate + " --force"});
  }
  if (!cfg.LogFile.empty()) {
    lines->push_back({Mark::None, subject, "\"logfile\" is set but has no effect"});
  }
  return "";
}

// The log file the helper opens when this account runs it.
void CheckLogFile(std::vector<Line>* lines) {
  const std::string home = os::Getenv(platform::HomeVariable());
  if (home.empty()) {
    lines->push_back({Mark::None, "log file", std::string(platform::HomeVariable()) +
                                                  " is not set: the helper logs to its fallback directory"});
    return;
  }
  if (!os::OwnedByCurrentUser(home)) {
    lines->push_back({Mark::None, "log file", home + " is not " + CurrentAccount() +
                                                  "'s: the helper logs to its fallback directory"});
    return;
  }
  const std::string path = platform::Join(
      {home, platform::PlatformUserLogPath(), platform::PlatformConfig().GetEntry(platform::LogFileType).Name});
  const FileAccess a = InspectFile(path);
  if (a.state == FileAccess::State::Missing) {
    lines->push_back({Mark::Ok, "log file", path + " (not there yet; the helper creates it)"});
    return;
  }
  std::string err;
  os::File f = a.state == FileAccess::State::Present ? os::OpenForAppend(path, &err) : os::File();
  if (!f.valid()) {
    lines->push_back({Mark::Fail, "log file",
                      path + " cannot be written by " + CurrentAccount() + (err.empty() ? "" : ": " + err),
                      "give " + CurrentAccount() + " back its own " + platform::Dir(path)});
    return;
  }
  lines->push_back({Mark::Ok, "log file", path + ", writable"});
}

}  // namespace

bool CheckPolicies(const Browser& b, const std::vector<PolicySource>& sources, std::vector<Line>* lines) {
  std::optional<std::vector<std::string>> block, allow;
  std::optional<bool> user_level;
  std::string block_at, allow_at, user_level_at;
  for (const PolicySource& s : sources) {
    if (!s.problem.empty()) {
      lines->push_back({Mark::Warn, b.name, "policy " + s.where + ": " + s.problem});
      continue;
    }
    // The first place that sets a policy decides it.
    if (s.policy.blocklist && !block) block = s.policy.blocklist, block_at = s.where;
    if (s.policy.allowlist && !allow) allow = s.policy.allowlist, allow_at = s.where;
    if (s.policy.user_level_hosts && !user_level) user_level = s.policy.user_level_hosts, user_level_at = s.where;
  }
  if (block) {
    const bool blocked = (Contains(*block, "*") || Contains(*block, kHostName)) && !(allow && Contains(*allow, kHostName));
    const std::string detail = "policy NativeMessagingBlocklist " + List(*block) + " in " + block_at +
                               (allow ? ", NativeMessagingAllowlist " + List(*allow) + " in " + allow_at : "");
    if (blocked) {
      lines->push_back({Mark::Fail, b.name,
                        detail + " blocks " + kHostName + " (the browser says " + kDisabled + ")",
                        std::string("add ") + kHostName + " to NativeMessagingAllowlist in " +
                            (allow ? allow_at : block_at) + ", or take it out of NativeMessagingBlocklist"});
    } else {
      lines->push_back({Mark::Ok, b.name, detail + " lets " + kHostName + " through"});
    }
  } else if (allow) {
    lines->push_back({Mark::Ok, b.name, "policy NativeMessagingAllowlist " + List(*allow) + " in " + allow_at +
                                            " (without a blocklist it limits nothing)"});
  }
  if (user_level && !*user_level) {
    lines->push_back({Mark::None, b.name, "policy NativeMessagingUserLevelHosts is false in " + user_level_at +
                                              ": per-user registrations are ignored"});
    return false;
  }
  return true;
}

bool ParseDiagnoseOptions(const std::vector<std::string>& args, DiagnoseOptions* o, std::string* err) {
  *o = DiagnoseOptions{};
  o->helper = DefaultHelperPath();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json" || a == "--per-user") {
      (a == "--json" ? o->json : o->per_user) = true;
      continue;
    }
    if (a != "--browser" && a != "--dir" && a != "--helper" && a != "--origin" && a != "--extension-id") {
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
    } else if (a == "--origin") {
      if (!CheckOrigin(value, err)) return false;
      o->origin = value;
    } else if (a == "--extension-id") {
      if (!CheckExtensionID(value, err)) return false;
      o->extension_id = value;
    } else {
      (a == "--dir" ? o->dir : o->helper) = value;
    }
  }
  return true;
}

namespace {

// The program opened and judged (os::OpenProgram), and the directories
// above it judged as diagnose judges files: on Windows the handle answers
// only for the file itself.
os::File OpenTrusted(const std::string& helper, std::string* why) {
  os::File program = os::OpenProgram(helper, why);
  if (!program.valid()) return program;
  const FileAccess a = InspectFile(helper);
  *why = !a.foreign_owner.empty() ? a.foreign_owner : a.open_to_others;
  if (!why->empty()) return os::File();
  return program;
}

}  // namespace

bool TrustedProgram(const std::string& helper, std::string* why) { return OpenTrusted(helper, why).valid(); }

bool VersionRoundTrip(const std::string& helper, const std::vector<std::string>& args, std::string* detail) {
  // Judged and started as one file: what runs is what was opened and
  // judged, whatever happens to the name meanwhile.
  std::string why;
  const os::File program = OpenTrusted(helper, &why);
  if (!program.valid()) {
    *detail = "not run, because it is not safe: " + why;
    return false;
  }
  RunOptions run;
  run.program = program.handle();
  run.program_is_script = os::IsScript(program);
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

std::vector<Line> CheckManifest(const std::string& subject, const std::string& path, std::optional<Family> family,
                                const ManifestExpectations& expect) {
  std::vector<Line> lines;
  const FileAccess access = InspectFile(path);
  if (access.state == FileAccess::State::Missing) {
    lines.push_back({Mark::Fail, subject,
                     "manifest " + path + " does not exist (the browser says " + kNotFound + ")",
                     "tolvane-admin install" + std::string(expect.system ? " --system" : "") + " ..."});
    return lines;
  }
  if (access.state == FileAccess::State::Hidden) {
    lines.push_back({Mark::Fail, subject,
                     "cannot tell whether manifest " + path + " exists: " + access.hidden_by +
                         " cannot be searched by " + CurrentAccount(),
                     "run diagnose as root or an administrator, or chmod 0755 " + access.hidden_by});
    return lines;
  }
  std::string bytes, err;
  bool missing = false;
  if (!ReadWholeFile(path, &bytes, &missing, &err)) {
    lines.push_back({Mark::Fail, subject,
                     "manifest " + path + " exists but cannot be read by " + CurrentAccount() + ": " + err +
                         " (the browser says " + kNotFound + ")",
                     "chmod 0644 " + path});
    return lines;
  }
  if (expect.machine_wide && !access.closed_to_others.empty()) {
    lines.push_back({Mark::Fail, subject,
                     "browsers of other accounts cannot read the manifest: " + access.closed_to_others +
                         " (they say " + kNotFound + ")",
                     "chmod 0644 " + path + ", and 0755 on the directories above it"});
  }
  std::string_view text = bytes;
  if (HasByteOrderMark(text)) {
    if (expect.accepts_byte_order_mark) {
      lines.push_back({Mark::Warn, subject,
                       "manifest " + path + " starts with a UTF-8 byte-order mark (this browser skips it)"});
    } else {
      lines.push_back({Mark::Fail, subject,
                       "manifest " + path + " starts with a UTF-8 byte-order mark, which this browser does not accept",
                       "save " + path + " as UTF-8 without a byte-order mark, or run tolvane-admin install again"});
    }
    text.remove_prefix(3);
  } else {
    lines.push_back({Mark::Ok, subject, "manifest " + path + ", no byte-order mark"});
  }
  Manifest m;
  if (!ParseManifest(text, &m, &err)) {
    lines.push_back({Mark::Fail, subject, "manifest does not parse: " + err,
                     "correct " + path + ", or write it again with tolvane-admin install"});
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
    lines.push_back({Mark::Fail, subject, Join(problems), "correct " + path + ", or write it again with tolvane-admin install"});
  }

  const Family f = family ? *family : (m.has_extensions && !m.has_origins ? Family::Firefox : Family::Chromium);
  CheckCallers(subject, m, f, expect, &lines);

  std::string helper;
  if (!ResolveHelperPath(path, m.path, &helper, &err)) {
    lines.push_back({Mark::Fail, subject, "path: " + err, "name the helper by its absolute path in " + path});
    return lines;
  }
  if (!FileExists(helper)) {
    lines.push_back({Mark::Fail, subject, "path: " + helper + " does not exist",
                     "install the helper there, or run tolvane-admin install --helper <its path> again"});
    return lines;
  }
  std::string why;
  if (!TrustedProgram(helper, &why)) {
    const std::string key = subject + " helper";
    lines.push_back({Mark::Fail, subject, "path " + helper + " is not safe: " + why,
                     "keep the helper where only root or the administrators can change it", key});
    lines.push_back({Mark::Fail, subject, "runs: not run, because it is not safe", "", "", key});
    return lines;
  }
  lines.push_back({Mark::Ok, subject, "path " + helper + " exists"});
  if (!expect.helper_cannot_start.empty()) {
    lines.push_back({Mark::Fail, subject, "runs: not tried: the helper cannot start", "", "",
                     expect.helper_cannot_start});
    return lines;
  }
  // Started with the arguments the browser passes: the caller's origin, or
  // for Firefox the manifest's path and the add-on's ID.
  std::vector<std::string> args;
  if (f == Family::Chromium && !m.allowed_origins.empty()) args = {m.allowed_origins[0]};
  if (f == Family::Firefox && !m.allowed_extensions.empty()) args = {path, m.allowed_extensions[0]};
  std::string detail;
  const bool ran = VersionRoundTrip(helper, args, &detail);
  lines.push_back({ran ? Mark::Ok : Mark::Fail, subject, "runs: " + detail,
                   ran ? "" : "run it by hand to see why: tolvane-admin query version --helper " + helper});
  return lines;
}

std::vector<Line> Diagnose(const DiagnoseOptions& o) {
  std::vector<Line> lines;
  std::vector<const Browser*> browsers = o.browsers;
  if (browsers.empty()) {
    for (const Browser& b : Browsers()) browsers.push_back(&b);
  }
  const std::string config_failed = CheckConfiguration(o.helper, &lines);
  CheckLogFile(&lines);
  ManifestExpectations expect;
  expect.origin = o.origin;
  expect.extension_id = o.extension_id;
  expect.helper_cannot_start = config_failed;
  if (!o.dir.empty()) {
    // One directory, as a browser started with --user-data-dir reads it;
    // the machine's policies still apply.
    std::vector<std::string> seen;
    for (const Browser* b : browsers) CheckPolicies(*b, ReadPolicies(*b), &lines);
    for (const Browser* b : browsers) {
      std::string path, err;
      if (!ManifestPlace(*b, Placement{false, o.dir, o.helper}, &path, &err)) continue;
      if (std::find(seen.begin(), seen.end(), path) != seen.end() || !FileExists(path)) continue;
      seen.push_back(path);
      std::vector<Line> checked = CheckManifest("manifest", path, std::nullopt, expect);
      lines.insert(lines.end(), checked.begin(), checked.end());
    }
    if (seen.empty()) {
      lines.push_back({Mark::Fail, "manifest", "none in " + o.dir,
                       "tolvane-admin install --dir " + o.dir + " --origin ... --helper " + o.helper});
    }
  } else {
    // Run as root or elevated, a per-user registration belongs to whoever's
    // home or HKCU this is, and starting what it names would run that
    // account's program with our rights.
    const bool skip_user = RunningElevated() && !o.per_user;
    if (skip_user) {
      lines.push_back({Mark::None, "browsers",
                       "run as an administrator: per-user registrations are not checked (add --per-user)"});
    }
    bool any = false;
    for (const Browser* b : browsers) {
      const bool user_level = CheckPolicies(*b, ReadPolicies(*b), &lines);
      const Registration* used = nullptr;
      const std::vector<Registration> found = FindRegistrations(*b);
      for (const Registration& r : found) {
        if (!r.other_builds.empty()) {
          lines.push_back({Mark::None, b->name,
                           "registered in " + r.where + ", which only " + r.other_builds + " read; not checked"});
          continue;
        }
        if (r.per_user && (skip_user || !user_level)) {
          lines.push_back({Mark::None, b->name, "registered in " + r.where + ", not checked"});
          continue;
        }
        if (used != nullptr) {
          lines.push_back({Mark::None, b->name,
                           "also registered in " + r.where + ", shadowed by " + used->where + " (not used)"});
          continue;
        }
        used = &r;
        any = true;
        if (!r.problem.empty()) {
          lines.push_back({Mark::Fail, b->name, "registered in " + r.where + ", but " + r.problem,
                           InstallFix(b->family, !r.per_user, b->family == Family::Chromium ? o.origin
                                                                                             : o.extension_id)});
          continue;
        }
        lines.push_back({Mark::Ok, b->name, "uses the registration in " + r.where});
        ManifestExpectations e = expect;
        e.accepts_byte_order_mark = b->accepts_byte_order_mark;
        e.machine_wide = !r.per_user;
        e.system = !r.per_user;
        std::vector<Line> checked = CheckManifest(b->name, r.manifest, b->family, e);
        lines.insert(lines.end(), checked.begin(), checked.end());
      }
      if (used == nullptr) {
        const std::string& caller = b->family == Family::Chromium ? o.origin : o.extension_id;
        lines.push_back({o.browsers.empty() ? Mark::None : Mark::Fail, b->name,
                         std::string("not registered (the browser says ") + kNotFound + ")",
                         o.browsers.empty() ? "" : InstallFix(b->family, RunningElevated(), caller)});
      }
    }
    if (!any) {
      lines.push_back({Mark::Fail, "browsers", "no browser has the host registered",
                       "tolvane-admin install --system --origin ... (or msiexec /i tolvane-helper.msi ALLOWED_ORIGINS=...)"});
    }
  }
  std::string detail, why;
  if (!FileExists(o.helper)) {
    lines.push_back({Mark::Fail, "helper", o.helper + " does not exist", "name the helper with --helper"});
  } else if (!TrustedProgram(o.helper, &why)) {
    lines.push_back({Mark::Fail, "helper", o.helper + " is not safe, not run: " + why,
                     "keep the helper where only root or the administrators can change it"});
  } else if (!config_failed.empty()) {
    lines.push_back({Mark::Fail, "helper", o.helper + ": not tried: the helper cannot start", "", "", config_failed});
  } else {
    const bool ran = VersionRoundTrip(o.helper, {}, &detail);
    lines.push_back({ran ? Mark::Ok : Mark::Fail, "helper", o.helper + ": " + detail,
                     ran ? "" : "run it by hand to see why: tolvane-admin query version --helper " + o.helper});
  }
  return lines;
}

int DiagnoseCommand(const std::vector<std::string>& args) {
  DiagnoseOptions o;
  std::string err;
  if (!ParseDiagnoseOptions(args, &o, &err)) return Usage(err);
  const std::vector<Line> lines = Diagnose(o);
  const size_t failed = CountRootFailures(lines);
  if (o.json) {
    Print(Out(), FormatReportJson(lines));
  } else {
    Print(Out(), FormatReport(lines) + (failed == 0 ? "all checks passed\n" : std::to_string(failed) + " failed\n"));
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace tolvane::admin
