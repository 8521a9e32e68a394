#include "internal/diagnosis/diagnose.h"

#include <algorithm>
#include <filesystem>

#include "internal/diagnosis/accounts.h"
#include "internal/diagnosis/extensions.h"
#include "internal/diagnosis/fixes.h"
#include "internal/diagnosis/start_check.h"
#include "internal/browsers/places.h"
#include "internal/browsers/policy.h"
#include "internal/browsers/sandbox.h"
#include "internal/config/config.h"
#include "internal/hostcall/hostcall.h"
#include "internal/platform/platform.h"
#include "internal/trust/trust.h"
#include "shared/json/json.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"
#include "shared/text/visible.h"

namespace tolvane::diagnosis {
using namespace ::tolvane::browsers;
namespace {


std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendString(&out, s);
  return out;
}

// The items of a list or of problems that one line shows; the others are
// counted. A manifest's callers are the choice of whoever wrote it.
constexpr size_t kShownItems = 20;

std::string Join(const std::vector<std::string>& parts) { return FirstFew(parts, kShownItems, "; "); }

std::string ByteOrderMarkWords() {
  return "it starts with a UTF-8 byte-order mark (EF BB BF), which the helper does not accept";
}


// The browsers' own words, quoted, so that an administrator holding one can
// find the line that explains it.
std::string Quote(Family f, BrowserError e) {
  std::string out;
  for (const std::string& t : BrowserTexts(f, e)) out += (out.empty() ? "\"" : " or \"") + t + "\"";
  return out;
}
std::string Says(Family f, BrowserError e) { return " (the browser says " + Quote(f, e) + ")"; }
// For a cause every browser meets alike (the helper cannot start).
std::string AllSay(BrowserError e) {
  return " (Chrome, Chromium and Edge say " + Quote(Family::Chromium, e) + "; Firefox says " +
         Quote(Family::Firefox, e) + ")";
}

std::string List(const std::vector<std::string>& items) {
  // Appended rather than "[" + ...: GCC 12 at -O3 warns (-Wrestrict) on a literal plus a temporary.
  std::string out = "[";
  out += FirstFew(items, kShownItems);
  out += "]";
  return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

FixPlace PlaceOf(const ManifestExpectations& e) { return {e.system, e.dir, e.helper}; }

void CheckCallers(const std::string& subject, const Manifest& m, Family family, const ManifestExpectations& expect,
                  const FixPlace& place, std::vector<Finding>* lines) {
  const bool chromium = family == Family::Chromium;
  const char* key = chromium ? "allowed_origins" : "allowed_extensions";
  const std::vector<std::string>& callers = chromium ? m.allowed_origins : m.allowed_extensions;
  const std::string expected = chromium ? expect.origin : expect.extension_id;
  const std::string placeholder = chromium ? kPlaceholderOrigin : kPlaceholderExtensionID;
  const std::string fix = InstallFix(family, place, expected);
  std::vector<std::string> problems;
  if (!(chromium ? m.has_origins : m.has_extensions)) problems.push_back(std::string("\"") + key + "\" is missing");
  else if (callers.empty()) problems.push_back(std::string("\"") + key + "\" lists nobody");
  for (const std::string& c : callers) {
    std::string err;
    if (!(chromium ? CheckOrigin(c, &err) : CheckExtensionID(c, &err))) problems.push_back(err);
  }
  if (!problems.empty()) {
    lines->push_back(Named("manifest.callers", {Severity::Fail, subject, std::string(key) + ": " + Join(problems), fix}));
    return;
  }
  const std::string listed = std::string(key) + " " + List(callers);
  if (!expected.empty() && !Contains(callers, expected)) {
    lines->push_back(Named("manifest.callers", {Severity::Fail, subject,
                                                listed + " does not allow " + expected +
                                                    Says(family, BrowserError::Forbidden),
                                                fix}));
    lines->back().cause = diagnosis::CauseOf(BrowserError::Forbidden);
  } else if (callers.size() == 1 && callers[0] == placeholder) {
    lines->push_back(Named("manifest.callers",
                           {Severity::Fail, subject,
                            listed + " holds only the installer's placeholder, which no extension has" +
                                Says(family, BrowserError::Forbidden),
                            fix}));
    lines->back().cause = diagnosis::CauseOf(BrowserError::Forbidden);
  } else if (Contains(callers, placeholder)) {
    lines->push_back(Named("manifest.callers", {Severity::Warn, subject,
                                                listed + " still holds the installer's placeholder " + placeholder}));
  } else {
    lines->push_back(Named("manifest.callers",
                           {Severity::Ok, subject, listed + (expected.empty() ? "" : " allows " + expected)}));
  }
}

// `config generate` writing `path` anew, with the values of `cfg` when
// known (placeholders otherwise, and for a company or site it lacks), its
// machineId too with `keep_machine_id` when it has one that may be kept;
// words where one has no exact word.
std::string GenerateFix(const std::string& path, const config::Config* cfg, bool force, bool keep_machine_id = false) {
  const std::optional<std::string> file = PathWord(path);
  const std::optional<std::string> admin = AdminCommand();
  bool exact = file.has_value() && admin.has_value();
  auto word = [&exact](const std::string& value, const char* placeholder) {
    if (value.empty()) return std::string(placeholder);
    const std::optional<std::string> w = ShellWord(value);
    exact = exact && w.has_value();
    return w.value_or("");
  };
  std::string out = admin.value_or("") + " config generate --out " + file.value_or("");
  const config::Config none;
  if (cfg == nullptr) cfg = &none;
  out += " --company-id " + word(cfg->Registration.CompanyID, "<company>") + " --site-id " +
         word(cfg->Registration.SiteID, "<site>");
  const struct {
    const char* option;
    const std::optional<std::string>& value;
  } pinned[] = {{" --host-id ", cfg->Overrides.AssetInfo.HostID},
                {" --user-id ", cfg->Overrides.AssetInfo.UserID},
                {" --asset-id ", cfg->Overrides.AssetInfo.AssetID}};
  for (const auto& p : pinned) {
    if (p.value) out += p.option + word(*p.value, "''");
  }
  // The machine keeps the identifier it reports, unless it is the
  // example's (or no identifier at all).
  const std::optional<std::string>& id = cfg->MachineID;
  if (keep_machine_id && id && config::IsMachineID(*id) && *id != config::kExampleMachineID) {
    out += " --machine-id " + *id;
  }
  if (!exact) return InWords("write the configuration again by hand with tolvane-admin config generate");
  return out + (force ? " --force" : "");
}

// The repair of a configuration that does not parse, written where the
// helper looks first, keeping what could be read of it: from the file
// itself when a byte-order mark is all that is wrong with it, otherwise
// with its values and its machineId spelled out.
std::string RepairFix(const config::Found& found) {
  const std::string& primary = found.at.primary;
  const bool force = found.at.path == primary;
  const config::Registration& r = found.cfg.Registration;
  const std::optional<std::string> from = PathWord(found.at.path), out = PathWord(primary);
  const std::optional<std::string> admin = AdminCommand();
  if (found.only_byte_order_mark && !r.CompanyID.empty() && !r.SiteID.empty() && from && out && admin) {
    return *admin + " config generate --from " + *from + " --out " + *out + (force ? " --force" : "");
  }
  return GenerateFix(primary, &found.cfg, force, true);
}

// Where the reader stopped in a configuration that does not parse.
std::string FaultPlace(const config::Found& found) {
  if (found.line == 0) return "";
  return " (line " + std::to_string(found.line) + ", column " + std::to_string(found.column) + ")";
}

}  // namespace

std::string CheckConfiguration(const std::string& helper, std::vector<Finding>* lines) {
  config::Found found = config::Find(os::ProgramDir(helper));
  const config::Location& at = found.at;
  const std::string& primary = at.primary;
  const std::string& fallback = at.fallback;
  const char* subject = "configuration";
  const std::string& path = at.path;
  const diagnosis::AboutThese about(lines, "", path.empty() ? primary : path);
  const trust::FileAccess primary_access = trust::InspectFile(primary);
  if (path != primary) {
    std::string not_primary;   // why the machine-wide file was not used
    std::string readable_fix;  // what lets this account read the machine-wide file
    // A directory where the file belongs: no change of access helps, and
    // nothing writes a file over it.
    const bool primary_is_dir = found.primary_is_directory;
    if (primary_access.state == trust::FileAccess::State::Missing) {
      not_primary = "not at " + primary;
    } else if (primary_access.state == trust::FileAccess::State::Hidden) {
      not_primary = "cannot tell whether " + primary + " exists (" + primary_access.hidden_by +
                    " cannot be searched by " + trust::CurrentAccount() + ")";
      readable_fix = FixClosedToOthers({primary_access.hidden_by});
    } else if (primary_is_dir) {
      not_primary = primary + " is a directory, not a file, so the helper passes it over";
    } else {
      not_primary = primary + " exists but cannot be read by " + trust::CurrentAccount() + " (" +
                    at.primary_error + ")";
      readable_fix = FixClosedToOthers(primary_access.closed_paths.empty() ? std::vector<std::string>{primary}
                                                                           : primary_access.closed_paths);
    }
    if (found.outcome == config::Found::Outcome::NoFile) {
      lines->push_back(Named("found",
                             {Severity::Fail, subject,
                              not_primary + ", nor beside the helper at " + fallback + ": the helper will not start" +
                                  AllSay(BrowserError::Communicating),
                              !readable_fix.empty() ? readable_fix
                              : primary_is_dir      ? ""
                                                    : GenerateFix(primary, nullptr, false),
                              "configuration"}));
      lines->back().cause = diagnosis::CauseOf(BrowserError::Communicating);
      return "configuration";
    }
    // A file that exists but is closed to this account is worth a failure
    // of its own: the helper of every other such account falls back too.
    const bool fails = !readable_fix.empty() || primary_is_dir;
    lines->push_back(Named("found", {fails ? Severity::Fail : Severity::Ok, subject,
                                     not_primary + "; found beside the helper at " + fallback, readable_fix}));
  } else if (found.outcome != config::Found::Outcome::IsDirectory) {
    lines->push_back(Named("found", {Severity::Ok, subject, "found at " + primary}));
  }
  const trust::FileAccess a = path == primary ? primary_access : trust::InspectFile(path);
  const config::Config& cfg = found.cfg;
  // Every account's helper takes its identity and registration from this
  // file: it must be the administrators' (or, beside a helper of the
  // caller's own, the caller's), down to its directory.
  if (!a.foreign_owner.empty()) {
    lines->push_back(Named("owner", {Severity::Fail, subject,
                                                   "another account could rewrite it: " + a.foreign_owner,
                                                   FixForeignOwner(a.foreign_paths)}));
  }
  if (!a.open_to_others.empty()) {
    lines->push_back(Named("writable", {Severity::Fail, subject,
                                                      "anyone could rewrite it: " + a.open_to_others,
                                                      FixOpenToOthers(a.open_paths)}));
  }
  if (path == primary && !a.closed_to_others.empty()) {
    lines->push_back(Named("readable",
                           {Severity::Fail, subject, "the helpers of other accounts cannot read it: " + a.closed_to_others,
                            FixClosedToOthers(a.closed_paths)}));
  }
  if (found.outcome == config::Found::Outcome::IsDirectory) {
    // POSIX opens a directory, and the helper stops at reading it.
    lines->push_back(Named("parses", {Severity::Fail, subject,
                                      path + " is a directory, not a file: the helper stops at it (\"" +
                                          found.error + "\") and will not start" + AllSay(BrowserError::Exited) +
                                          "; move it out of the way before writing the file there",
                                      "", "configuration"}));
    lines->back().cause = diagnosis::CauseOf(BrowserError::Exited);
    return "configuration";
  }
  if (found.outcome == config::Found::Outcome::DoesNotParse) {
    // A new file where the helper looks first, keeping what the broken one
    // holds; the broken one beside the helper may stay, since it is then
    // never read.
    lines->push_back(Named("parses",
                           {Severity::Fail, subject,
                            "does not parse: " + (found.byte_order_mark ? ByteOrderMarkWords() : found.error) +
                                FaultPlace(found) + ": the helper will not start" + AllSay(BrowserError::Exited),
                            RepairFix(found), "configuration"}));
    lines->back().cause = diagnosis::CauseOf(BrowserError::Exited);
    return "configuration";
  }
  lines->push_back(Named("parses",
                         {Severity::Ok, subject,
                          "parses: companyId " + Quoted(cfg.Registration.CompanyID) + ", siteId " +
                              Quoted(cfg.Registration.SiteID) + ", machineId " +
                              (cfg.MachineID ? Quoted(*cfg.MachineID) : std::string("absent"))}));
  if (cfg.MachineID && *cfg.MachineID == config::kExampleMachineID) {
    lines->push_back(Named("machine-id",
                           {Severity::Fail, subject,
                            "machineId is the example configuration's: every machine given this file reports the "
                            "same identifier",
                            GenerateFix(path, &cfg, true)}));
  }
  if (!cfg.LogFile.empty()) {
    lines->push_back(Named("logfile", {Severity::None, subject, "\"logfile\" is set but has no effect"}));
  }
  return "";
}

namespace {

// The log file the helper opens when this account runs it.
void CheckLogFile(std::vector<Finding>* lines) {
  const std::string home = os::Getenv(platform::HomeVariable());
  if (home.empty()) {
    lines->push_back(Named("writable", {Severity::None, "log file", std::string(platform::HomeVariable()) +
                                                  " is not set: the helper logs to its fallback directory"}));
    return;
  }
  if (!os::OwnedByCurrentUser(home)) {
    lines->push_back(Named("writable", {Severity::None, "log file", home + " is not " + trust::CurrentAccount() +
                                                  "'s: the helper logs to its fallback directory"}));
    return;
  }
  const std::string path = platform::Join(
      {home, platform::PlatformUserLogPath(), platform::PlatformConfig().GetEntry(platform::LogFileType).Name});
  const diagnosis::AboutThese about(lines, "", path);
  const trust::FileAccess a = trust::InspectFile(path);
  if (a.state == trust::FileAccess::State::Missing) {
    lines->push_back(Named("writable", {Severity::Ok, "log file", path + " (not there yet; the helper creates it)"}));
    return;
  }
  std::string err;
  os::File f = a.state == trust::FileAccess::State::Present ? os::OpenForAppend(path, &err) : os::File();
  if (!f.valid()) {
    lines->push_back(Named("writable", {Severity::Fail, "log file",
                                        path + " cannot be written by " + trust::CurrentAccount() +
                                            (err.empty() ? "" : ": " + err),
                                        FixLogFile(path)}));
    return;
  }
  lines->push_back(Named("writable", {Severity::Ok, "log file", path + ", writable"}));
}

}  // namespace

bool CheckPolicies(const Browser& b, const std::vector<PolicySource>& sources, std::vector<Finding>* lines) {
  const diagnosis::AboutThese about(lines, b.name);
  std::optional<std::vector<std::string>> block, allow;
  std::optional<bool> user_level;
  std::string block_at, allow_at, user_level_at;
  for (const PolicySource& s : sources) {
    if (!s.problem.empty()) {
      lines->push_back(Named("policy.source", {Severity::Warn, b.name, "policy " + s.where + ": " + s.problem}));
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
      lines->push_back(Named("policy", {Severity::Fail, b.name,
                        detail + " blocks " + kHostName + Says(b.family, BrowserError::Disabled),
                        allow ? std::string("add ") + kHostName + " to NativeMessagingAllowlist in " + allow_at +
                                    ", or take it out of NativeMessagingBlocklist in " + block_at
                              : FixPolicyAllowHost(block_at)}));
      lines->back().cause = diagnosis::CauseOf(BrowserError::Disabled);
    } else {
      lines->push_back(Named("policy", {Severity::Ok, b.name, detail + " lets " + kHostName + " through"}));
    }
  } else if (allow) {
    lines->push_back(Named("policy", {Severity::Ok, b.name, "policy NativeMessagingAllowlist " + List(*allow) + " in " + allow_at +
                                            " (without a blocklist it limits nothing)"}));
  }
  if (user_level && !*user_level) {
    lines->push_back(Named("policy", {Severity::None, b.name, "policy NativeMessagingUserLevelHosts is false in " + user_level_at +
                                              ": per-user registrations are ignored"}));
    return false;
  }
  return true;
}


namespace {

// What lets `helper` be trusted: its owners and modes, down from its
// directory; a command when that is what is wrong.
std::string HelperTrustFix(const std::string& helper) {
  // Whoever could change it may have: it is replaced, never adopted as it
  // is (taking ownership of it would hand root's trust to their code).
  const std::string own = hostcall::DefaultHelperPath();
  std::string why;
  if (own != helper && trust::TrustedProgram(own, &why)) {
    return "replace it with a copy that only root or the administrators can change: register the helper beside "
           "tolvane-admin (" + own + ") instead, with tolvane-admin install --helper and that path";
  }
  return "replace it with a copy that only root or the administrators can change: reinstall the helper's "
         "package, or register such a copy with tolvane-admin install --helper <its path>";
}

// For a manifest that names a helper another account could change: the
// same registration with the helper beside tolvane-admin, when that one
// may be trusted; otherwise what HelperTrustFix says.
std::string TrustedHelperFix(Family f, FixPlace place, const std::string& caller, const std::string& helper) {
  const std::string own = hostcall::DefaultHelperPath();
  std::string why;
  if (own == helper || !trust::TrustedProgram(own, &why)) return HelperTrustFix(helper);
  place.helper = own;
  return InstallFix(f, place, caller);
}

// A helper that was started and gave no reply: the mode change when it
// cannot be started at all, otherwise the way to see its own words.
std::string RunFix(const std::string& helper) {
  const std::string fix = FixNotExecutable(helper);
  if (!fix.empty()) return fix;
  const std::optional<std::string> word = PathWord(helper);
  const std::optional<std::string> admin = AdminCommand();
  return word && admin ? "run it by hand to see why: " + *admin + " query version --helper " + *word
              : InWords("run it by hand to see why, with tolvane-admin query version --helper and its path");
}

// A program that the browsers of other accounts start, or that their
// helpers start (`by` names which), judged as those accounts meet it: one
// they cannot run, or whose directory they cannot search, fails although
// this account's own run (root's above all) succeeds. None when they can.
std::optional<Finding> CheckRunnableByOthers(const std::string& subject, const std::string& program, bool by_browser) {
  const trust::FileAccess a = trust::InspectFile(program, trust::Use::Run);
  if (a.state != trust::FileAccess::State::Present || a.closed_to_others.empty()) return std::nullopt;
  std::string says;
  diagnosis::Cause cause = diagnosis::Cause::None;
  if (by_browser) {
    // A directory they cannot search hides the program from the browser;
    // a file they cannot run ends as it starts.
    const bool hidden = os::IsDirectory(a.closed_paths.front(), false);
    cause = diagnosis::CauseOf(hidden ? BrowserError::NotFound : BrowserError::Exited);
    says = hidden ? " (Chrome, Chromium and Edge say " + Quote(Family::Chromium, BrowserError::NotFound) +
                        "; Firefox says " + Quote(Family::Firefox, BrowserError::FailedToStart) + ")"
                  : AllSay(BrowserError::Exited);
  } else {
    says = " (every \"ipInfo\" answer, and the account names of \"assetInfo\", carry an error instead)";
  }
  Finding closed = Named("runnable", {Severity::Fail, subject,
                                   std::string(by_browser ? "the browsers" : "the helpers") +
                                       " of other accounts cannot start " + program + ": " + a.closed_to_others + says,
                                   FixNotRunnableByOthers(a.closed_paths)});
  closed.cause = cause;
  closed.path = program;
  return closed;
}

// Whether two paths name one file.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return a == b || std::filesystem::equivalent(a, b, ec);
}

}  // namespace


namespace {

std::vector<Finding> ManifestLines(const std::string& subject, const std::string& path, std::optional<Family> family,
                                const ManifestExpectations& expect) {
  std::vector<Finding> lines;
  // Until the manifest says which family it serves: the one it was asked
  // for, else Chromium's words.
  const Family asked = family ? *family : Family::Chromium;
  FixPlace place = PlaceOf(expect);
  if (family && FindBrowser(subject) != nullptr) place.browser = subject;
  const std::string expected_caller = asked == Family::Chromium ? expect.origin : expect.extension_id;
  trust::FileAccess access;
  if (expect.content == nullptr) access = trust::InspectFile(path);
  else access.state = trust::FileAccess::State::Present;
  if (access.state == trust::FileAccess::State::Missing) {
    lines.push_back(Named("manifest.file", {Severity::Fail, subject,
                                            "manifest " + path + " does not exist" +
                                                Says(asked, BrowserError::NotFound),
                                            InstallFix(asked, place, expected_caller)}));
    lines.back().cause = diagnosis::CauseOf(BrowserError::NotFound);
    return lines;
  }
  if (access.state == trust::FileAccess::State::Hidden) {
    lines.push_back(Named("manifest.file", {Severity::Fail, subject,
                                            "cannot tell whether manifest " + path + " exists: " + access.hidden_by +
                                                " cannot be searched by " + trust::CurrentAccount(),
                                            FixClosedToOthers({access.hidden_by})}));
    return lines;
  }
  std::string bytes = expect.content != nullptr ? *expect.content : "", err;
  bool missing = false;
  if (expect.content == nullptr && !os::ReadWholeFile(path, &bytes, &missing, &err)) {
    lines.push_back(Named("manifest.file", {Severity::Fail, subject,
                                            "manifest " + path + " exists but cannot be read by " + trust::CurrentAccount() +
                                                ": " + err + Says(asked, BrowserError::NotFound),
                                            FixClosedToOthers(access.closed_paths.empty()
                                                                  ? std::vector<std::string>{path}
                                                                  : access.closed_paths)}));
    lines.back().cause = diagnosis::CauseOf(BrowserError::NotFound);
    return lines;
  }
  // What a manifest names is started with this account's rights: one that
  // another account could have written (itself or a directory above it) is
  // that account's data, and nothing it names is started or registered.
  const std::string untrusted = !access.foreign_owner.empty() ? access.foreign_owner : access.open_to_others;
  if (!untrusted.empty()) {
    lines.push_back(Named("manifest.owner", {Severity::Fail, subject,
                                             "another account could rewrite the manifest, and with it the program "
                                             "this browser starts: " + untrusted +
                                                 "; nothing it names is started",
                                             "remove it, then register the helper again where only root or the "
                                             "administrators can change the directory (tolvane-admin install)",
                                             subject + " manifest"}));
  }
  if (expect.machine_wide && !access.closed_to_others.empty()) {
    lines.push_back(Named("manifest.readable", {Severity::Fail, subject,
                                                "browsers of other accounts cannot read the manifest: " +
                                                    access.closed_to_others + " (they say " +
                                                    Quote(asked, BrowserError::NotFound) + ")",
                                                FixClosedToOthers(access.closed_paths)}));
    lines.back().cause = diagnosis::CauseOf(BrowserError::NotFound);
  }
  std::string_view text = bytes;
  const bool bom = HasByteOrderMark(text);
  if (bom) text.remove_prefix(3);
  Manifest m;
  const bool parsed = ParseManifest(text, &m, &err);
  // The family the manifest serves, and a caller it names: a fix that
  // writes it again keeps them, and keeps the helper it names when that
  // helper exists.
  const Family f = family ? *family : (m.has_extensions && !m.has_origins ? Family::Firefox : Family::Chromium);
  const std::vector<std::string>& named = f == Family::Chromium ? m.allowed_origins : m.allowed_extensions;
  std::string keep_caller = f == Family::Chromium ? expect.origin : expect.extension_id;
  for (const std::string& c : named) {
    std::string ignored;
    if (keep_caller.empty() && (f == Family::Chromium ? CheckOrigin(c, &ignored) : CheckExtensionID(c, &ignored))) {
      keep_caller = c;
    }
  }
  // Another account's manifest names a path of its choosing, which is
  // never looked up (below): the fixes keep the helper asked about.
  const bool foreign = expect.content != nullptr;
  std::string resolved, ignored;
  if (!foreign && untrusted.empty() && parsed && ResolveHelperPath(path, m.path, &resolved, &ignored) &&
      os::FileExists(resolved)) {
    place.helper = resolved;
  }
  // Written again whole; on a package-managed machine by the package's own
  // command, after taking away a file that is not ours.
  std::string rewrite = InstallFix(f, place, keep_caller, !parsed || m.name != kHostName);
  if (place.system && place.dir.empty()) {
    const std::string apply = PackageCallerFix(place.helper.empty() ? hostcall::DefaultHelperPath() : place.helper, "");
    if (!apply.empty()) {
      const std::optional<std::string> manifest = PathWord(path);
      rewrite = parsed && m.name == kHostName ? apply
                : manifest                    ? "rm -f " + *manifest + " && " + apply
                                              : InWords("remove the manifest by hand and run " + apply);
    }
  }
  if (bom) {
    if (expect.accepts_byte_order_mark) {
      lines.push_back(Named("manifest.byte-order-mark",
                            {Severity::Warn, subject,
                             "manifest " + path + " starts with a UTF-8 byte-order mark (this browser skips it)"}));
    } else {
      lines.push_back(Named("manifest.byte-order-mark",
                            {Severity::Fail, subject,
                             "manifest " + path +
                                 " starts with a UTF-8 byte-order mark, which this browser does not accept" +
                                 Says(f, BrowserError::NotFound),
                             rewrite}));
      lines.back().cause = diagnosis::CauseOf(BrowserError::NotFound);
    }
  } else {
    lines.push_back(Named("manifest.byte-order-mark", {Severity::Ok, subject, "manifest " + path + ", no byte-order mark"}));
  }
  if (!parsed) {
    lines.push_back(Named("manifest.parses", {Severity::Fail, subject,
                                              "manifest does not parse: " + err + Says(f, BrowserError::NotFound),
                                              rewrite}));
    lines.back().cause = diagnosis::CauseOf(BrowserError::NotFound);
    return lines;
  }
  lines.push_back(Named("manifest.parses", {Severity::Ok, subject, "manifest parses"}));

  std::vector<std::string> problems;
  if (m.name != kHostName) {
    problems.push_back("name " + Quoted(m.name) + (ValidHostName(m.name) ? "" : " is not a valid host name and") +
                       " is not " + kHostName);
  }
  if (m.type != "stdio") problems.push_back("type " + Quoted(m.type) + " is not \"stdio\"");
  if (m.description.empty()) problems.push_back("the description, which browsers require, is empty");
  if (problems.empty()) {
    lines.push_back(Named("manifest.fields",
                          {Severity::Ok, subject, std::string("name ") + kHostName + ", type stdio, description present"}));
  } else {
    lines.push_back(Named("manifest.fields", {Severity::Fail, subject, Join(problems), rewrite}));
  }

  CheckCallers(subject, m, f, expect, place, &lines);

  // The helper diagnose was asked about, where the manifest names none
  // that exists.
  FixPlace repoint = PlaceOf(expect);
  if (family && FindBrowser(subject) != nullptr) repoint.browser = subject;
  const std::string repoint_fix = InstallFix(f, repoint, keep_caller);
  std::string helper;
  if (!ResolveHelperPath(path, m.path, &helper, &err)) {
    lines.push_back(Named("manifest.path", {Severity::Fail, subject, "path: " + err, repoint_fix}));
    return lines;
  }
  // A path another account chose is judged as text alone: a look at it
  // could mount the file system it names (an automount point) or, on
  // Windows, sign this account in to the server it names. Only the helper
  // asked about, a path of this account's choosing, is looked for.
  if (foreign && helper != expect.helper) {
    if (!os::IsAbsoluteLocalPath(helper)) {
      lines.push_back(Named("manifest.path", {Severity::Warn, subject,
                                              "path " + helper + " names a server or a device, not a drive of this "
                                                  "machine: not looked up, as another account's path"}));
    } else {
      lines.push_back(Named("manifest.path", {Severity::Ok, subject,
                                              "path " + helper + ", not the helper asked about: not looked up, as "
                                                  "another account's path"}));
    }
    return lines;
  }
  // Nor is a path that a manifest another account could rewrite names.
  if (!untrusted.empty()) {
    lines.push_back(Named("runs", {Severity::Fail, subject, "runs: not run, because the manifest is not trusted", "", "",
                                   subject + " manifest"}));
    return lines;
  }
  if (!os::FileExists(helper)) {
    lines.push_back(Named("manifest.path", {Severity::Fail, subject, "path: " + helper + " does not exist", repoint_fix}));
    return lines;
  }
  if (foreign) {
    lines.push_back(Named("manifest.path", {Severity::Ok, subject, "path " + helper + " exists"}));
    return lines;
  }
  std::string why;
  if (!trust::TrustedProgram(helper, &why)) {
    const std::string key = subject + " helper";
    lines.push_back(Named("manifest.path", {Severity::Fail, subject, "path " + helper + " is not safe: " + why,
                                            TrustedHelperFix(f, repoint, keep_caller, helper), key}));
    lines.push_back(Named("runs", {Severity::Fail, subject, "runs: not run, because it is not safe", "", "", key}));
    return lines;
  }
  lines.push_back(Named("manifest.path", {Severity::Ok, subject, "path " + helper + " exists"}));
  // Every account's browser starts what a machine-wide manifest names.
  if (expect.machine_wide && expect.started_by_all != nullptr &&
      std::none_of(expect.started_by_all->begin(), expect.started_by_all->end(),
                   [&helper](const std::string& h) { return SameFile(h, helper); })) {
    expect.started_by_all->push_back(helper);
  }
  if (!expect.helper_cannot_start.empty()) {
    lines.push_back(Named("runs", {Severity::Fail, subject, "runs: not tried: the helper cannot start", "", "",
                                   expect.helper_cannot_start}));
    return lines;
  }
  // Judged, and started, the way the browser that reads it starts it.
  const std::optional<Finding> start =
      expect.reader != nullptr ? CheckStart(*expect.reader, expect.start, helper, subject + " start") : std::nullopt;
  if (start) lines.push_back(*start);
  const bool unreachable = start && start->mark == Severity::Fail;
  // Started with the arguments the browser passes: the caller's origin, or
  // for Firefox the manifest's path and the add-on's ID.
  // The caller is a fixed, valid one (the one asked about, else the
  // installer's placeholder), never a word of the manifest's: what follows
  // the program on its command line is then never the manifest's to choose.
  std::vector<std::string> args;
  if (f == Family::Chromium) args = {expect.origin.empty() ? std::string(kPlaceholderOrigin) : expect.origin};
  if (f == Family::Firefox) {
    args = {path, expect.extension_id.empty() ? std::string(kPlaceholderExtensionID) : expect.extension_id};
  }
  std::string detail;
  hostcall::VersionAnswer answer;
  const bool ran = hostcall::VersionRoundTrip(helper, args, &detail, &answer, expect.start.way);
  lines.push_back(Named("runs", {ran ? Severity::Ok : Severity::Fail, subject,
                                 "runs: " + detail +
                                     (ran ? "" : Says(f, answer.not_a_reply ? BrowserError::Communicating
                                                                            : BrowserError::Exited)),
                                 ran || unreachable ? "" : RunFix(helper), "", ran || !unreachable ? "" : start->key}));
  lines.back().cause = diagnosis::CauseOf(answer.not_a_reply ? BrowserError::Communicating : BrowserError::Exited);
  return lines;
}

}  // namespace

std::vector<Finding> CheckManifest(const std::string& subject, const std::string& path, std::optional<Family> family,
                                const ManifestExpectations& expect) {
  std::vector<Finding> lines;
  {
    const diagnosis::AboutThese about(&lines, expect.reader != nullptr ? expect.reader->name : "", path);
    lines = ManifestLines(subject, path, family, expect);
  }
  return lines;
}

namespace {

// Each browser's registrations in the order it looks, the one it uses
// checked. Run as root or elevated, a per-user registration belongs to
// whoever's home or HKCU this is, and starting what it names would run that
// account's program with our rights: it is skipped, and said so, unless
// --per-user asks for it.
void CheckRegistrations(const Options& o, const std::vector<const Browser*>& browsers,
                        const ManifestExpectations& expect, std::vector<Finding>* lines) {
  const bool skip_user = trust::RunningElevated() && !o.per_user;
  bool any = false, skipped_any = false;
  // A registration several browsers read (Chrome's channels, Chromium and
  // Brave) is one: checked once, under the first of them.
  struct Shared {
    size_t line;                      // its "uses the registration" line
    std::string first;                // the browser it was checked under
    std::vector<std::string> others;  // the browsers that read it too
  };
  std::vector<std::pair<std::string, Shared>> shared;  // by where
  for (const Browser* b : browsers) {
    const diagnosis::AboutThese about(lines, b->name);
    const std::vector<PolicySource> policies = ReadPolicies(*b);
    const bool user_level = CheckPolicies(*b, policies, lines);
    const Registration* used = nullptr;
    bool skipped = false;
    const std::string& caller = b->family == Family::Chromium ? o.origin : o.extension_id;
    const std::vector<Registration> found = FindRegistrations(*b);
    for (const Registration& r : found) {
      if (!r.other_builds.empty()) {
        lines->push_back(Named("registration", {Severity::None, b->name,
                                                "registered in " + r.where + ", which only " + r.other_builds +
                                                    " read; not checked"}));
        continue;
      }
      if (r.per_user && !user_level) {
        lines->push_back(Named("registration", {Severity::None, b->name,
                                                "registered in " + r.where +
                                                    ", which the policy above makes the browser ignore"}));
        continue;
      }
      if (r.per_user && skip_user) {
        skipped = true;
        lines->push_back(Named("registration",
                               {Severity::None, b->name,
                                "skipped the per-user registration in " + r.where + ": diagnose runs as " +
                                    trust::CurrentAccount() +
                                    " with administrator's rights and does not start the program a per-user "
                                    "registration names (--per-user checks it)"}));
        continue;
      }
      if (used != nullptr) {
        lines->push_back(Named("registration", {Severity::None, b->name,
                                                "also registered in " + r.where + ", shadowed by " + used->where +
                                                    " (not used)"}));
        continue;
      }
      used = &r;
      any = true;
      auto same = std::find_if(shared.begin(), shared.end(), [&r](const auto& sh) { return sh.first == r.where; });
      if (same != shared.end()) {
        same->second.others.push_back(b->name);
        lines->push_back(Named("registration", {Severity::None, b->name,
                                                "uses the registration in " + r.where + ", the same as " +
                                                    same->second.first + " (checked there)"}));
        continue;
      }
      shared.push_back({r.where, {lines->size(), b->name, {}}});
      if (!r.problem.empty()) {
        // A directory this account cannot search is opened to it; a
        // registration that is itself broken is written again.
        const trust::FileAccess a = trust::InspectFile(r.manifest);
        lines->push_back(Named("registration", {Severity::Fail, b->name, "registered in " + r.where + ", but " + r.problem,
                                                a.state == trust::FileAccess::State::Hidden
                                                    ? FixClosedToOthers({a.hidden_by})
                                                    : InstallFix(b->family, {!r.per_user, "", o.helper, b->name},
                                                                 caller)}));
        continue;
      }
      lines->push_back(Named("registration", {Severity::Ok, b->name, "uses the registration in " + r.where}));
      ManifestExpectations e = expect;
      e.accepts_byte_order_mark = b->accepts_byte_order_mark;
      e.machine_wide = !r.per_user;
      e.system = !r.per_user;
      e.reader = b;
      e.start = HowStarts(*b, policies);
      std::vector<Finding> checked = CheckManifest(b->name, r.manifest, b->family, e);
      lines->insert(lines->end(), checked.begin(), checked.end());
    }
    skipped_any = skipped_any || (skipped && used == nullptr);
    if (used == nullptr && !skipped) {
      lines->push_back(Named("registration", {o.browsers.empty() ? Severity::None : Severity::Fail, b->name,
                                              "not registered" + Says(b->family, BrowserError::NotFound),
                                              o.browsers.empty()
                                                  ? ""
                                                  : InstallFix(b->family,
                                                               {trust::RunningElevated(), "", o.helper, b->name}, caller)}));
      lines->back().cause = diagnosis::CauseOf(BrowserError::NotFound);
    }
  }
  for (const auto& [where, sh] : shared) {
    std::string names;
    for (size_t i = 0; i < sh.others.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == sh.others.size() ? " and " : ", ") + sh.others[i];
    }
    if (!names.empty()) (*lines)[sh.line].detail += " (read by " + names + " too)";
  }
  // Every other account's, as that account's browser reads them: by
  // default where this one may read them all.
  if (o.all_users || trust::RunningElevated()) CheckAccounts(o, browsers, lines);
  if (any) return;
  if (skipped_any) {
    lines->push_back(Named("registered", {Severity::Warn, "browsers",
                                          "no machine-wide registration; the per-user ones above were skipped, "
                                          "not checked (--per-user checks them)"}));
    return;
  }
  // Machine-wide for both families, as far as their callers are known.
  const FixPlace place{trust::RunningElevated(), "", o.helper};
  const std::string fix =
      InstallFix(o.extension_id.empty() || !o.origin.empty() ? Family::Chromium : Family::Firefox, place,
                 o.origin.empty() ? o.extension_id : o.origin, false, o.origin.empty() ? "" : o.extension_id);
  lines->push_back(Named("registered", {Severity::Fail, "browsers", "no browser has the host registered", fix}));
}

}  // namespace

namespace {

// The command that lets snap Firefox start our host through the portal: the
// permission store's entry set to "yes", with flatpak's command where it is
// installed, otherwise through the store's own D-Bus interface.
std::string PortalPermissionFix(const SandboxedBrowser& s) {
  if (s.flatpak_command) return std::string("flatpak permission-set webextensions ") + kHostName + " snap." + s.id + " yes";
  return std::string("gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
                     "/org/freedesktop/impl/portal/PermissionStore --method "
                     "org.freedesktop.impl.portal.PermissionStore.SetPermission webextensions true ") +
         kHostName + " snap." + s.id + " \"['yes']\"";
}

// Each snap or Flatpak of the browsers, beside a packaged one or instead of
// it, and what it does with our host: snap Firefox asks the desktop portal,
// which starts the host from Firefox's usual places once the user allows it;
// a Flatpak Firefox asks the native-messaging proxy where it is installed;
// every other one cannot start a host outside its sandbox at all.
void CheckSandboxes(const Options& o, const std::vector<const Browser*>& browsers, std::vector<Finding>* lines) {
  for (const Browser* b : browsers) {
    for (const SandboxedBrowser& s : FindSandboxed(*b)) {
      const diagnosis::AboutThese about(lines, b->name, s.where);
      if (s.kind == SandboxedBrowser::Kind::Snap) {
        const std::string what = "snap " + s.id + " (" + s.where + ")";
        if (b->snap_start != SandboxStart::DesktopPortal) {
          lines->push_back(Named("sandbox.snap",
                                 {Severity::Fail, b->name,
                                  what + " cannot start the host: its sandbox lets it start no program outside it, "
                                         "and it does not ask the desktop portal, wherever the host is registered",
                                  "use a " + std::string(b->name) + " installed from a package rather than the snap" +
                                      (b->snap_instead != nullptr ? " (" + std::string(b->snap_instead) + ")"
                                                                  : std::string()) +
                                      ", or Firefox, for this extension"}));
          continue;
        }
        if (s.route.empty()) {
          lines->push_back(Named("sandbox.snap",
                                 {Severity::Fail, b->name,
                                  what + " starts hosts only through the desktop portal's WebExtensions support, "
                                         "and no xdg-desktop-portal here has it: it cannot start the host",
                                  "install an xdg-desktop-portal with WebExtensions support (Ubuntu's, 22.04 or "
                                  "later), or use Firefox installed from a package rather than the snap"}));
          continue;
        }
        lines->push_back(Named("sandbox.snap", {Severity::Ok, b->name,
                                                what + " starts the host outside its sandbox through the desktop "
                                                       "portal's WebExtensions support (" +
                                                    s.route + "), from Firefox's usual places"}));
        const std::string fix = PortalPermissionFix(s);
        const std::string entry = std::string("the permission store's \"webextensions\" entry for ") + kHostName +
                                  " and snap." + s.id;
        if (trust::RunningElevated() && !o.per_user) {
          // The answer is each user's own, in the store of their session.
          lines->push_back(Named("sandbox.snap.permission",
                                 {Severity::None, b->name,
                                  entry + " is each account's own: not read as " + trust::CurrentAccount() +
                                      " (--per-user reads this account's); as the user, this allows it: " + fix}));
          continue;
        }
        switch (s.permission) {
          case SandboxedBrowser::Permission::Allowed:
            lines->push_back(Named("sandbox.snap.permission",
                                   {Severity::Ok, b->name, entry + " says yes (" + s.permission_store + ")"}));
            break;
          case SandboxedBrowser::Permission::Denied:
            lines->push_back(Named("sandbox.snap.permission",
                                   {Severity::Fail, b->name,
                                    entry + " says no (" + s.permission_store +
                                        "): the portal refuses to start the host (Firefox logs \"native "
                                        "application start canceled by user\")",
                                    fix}));
            break;
          case SandboxedBrowser::Permission::NotAsked:
            lines->push_back(Named("sandbox.snap.permission",
                                   {Severity::None, b->name,
                                    "no answer yet in " + entry +
                                        ": the portal asks the user the first time the extension starts the host; "
                                        "answered no, it refuses until allowed with: " +
                                        fix}));
            break;
          case SandboxedBrowser::Permission::Unknown:
            lines->push_back(Named("sandbox.snap.permission",
                                   {Severity::Warn, b->name,
                                    "cannot tell from " + s.permission_store + " what " + entry +
                                        " says; this allows it: " + fix}));
            break;
        }
        continue;
      }
      const std::string what = "Flatpak " + s.id + " (" + s.where + ")";
      const bool proxy = b->flatpak_start == SandboxStart::NativeMessagingProxy;
      if (proxy && !s.route.empty()) {
        lines->push_back(Named("sandbox.flatpak",
                               {Severity::Ok, b->name,
                                what + " starts the host through the native-messaging proxy (" + s.route +
                                    ") from Firefox's usual places, when the Flatpak may talk to "
                                    "org.freedesktop.NativeMessagingProxy"}));
        continue;
      }
      lines->push_back(Named(
          "sandbox.flatpak",
          {Severity::Fail, b->name,
           what + " sees only its own ~/.var/app/" + s.id + " tree and cannot start the host outside its sandbox" +
               (proxy ? " (the native-messaging proxy, xdg-native-messaging-proxy, is not installed)" : ""),
           proxy ? "install xdg-native-messaging-proxy, or use Firefox installed from a package rather than the "
                     "Flatpak"
                   : "use a " + std::string(b->name) +
                         " installed from a package rather than the Flatpak, or Firefox, for this extension"}));
    }
  }
}

}  // namespace

std::vector<Finding> Diagnose(const Options& o, hostcall::VersionAnswer* helper_answer) {
  std::vector<Finding> lines;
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
  expect.helper = o.helper;
  std::vector<std::string> started_by_all;
  expect.started_by_all = &started_by_all;
  if (!o.dir.empty()) {
    // One directory, as a browser started with --user-data-dir reads it;
    // the machine's policies still apply.
    expect.dir = o.dir;
    std::vector<std::string> seen;
    for (const Browser* b : browsers) CheckPolicies(*b, ReadPolicies(*b), &lines);
    for (const Browser* b : browsers) {
      std::string path, err;
      if (!ManifestPlace(*b, Placement{false, o.dir, o.helper}, &path, &err)) continue;
      if (std::find(seen.begin(), seen.end(), path) != seen.end() || !os::FileExists(path)) continue;
      seen.push_back(path);
      // Started as the first browser that reads the file starts it.
      ManifestExpectations e = expect;
      e.reader = b;
      e.start = HowStarts(*b, ReadPolicies(*b));
      std::vector<Finding> checked = CheckManifest("manifest", path, std::nullopt, e);
      lines.insert(lines.end(), checked.begin(), checked.end());
    }
    if (seen.empty()) {
      // Both families when both callers are known; otherwise the one named.
      const FixPlace place{false, o.dir, o.helper};
      const Family family = o.extension_id.empty() || !o.origin.empty() ? Family::Chromium : Family::Firefox;
      const std::string fix = InstallFix(family, place, o.origin.empty() ? o.extension_id : o.origin, false,
                                         o.origin.empty() ? "" : o.extension_id);
      lines.push_back(
          Named("manifest.file", {Severity::Fail, "manifest", "none in " + o.dir + Says(family, BrowserError::NotFound), fix}));
      lines.back().cause = diagnosis::CauseOf(BrowserError::NotFound);
    }
  } else {
    CheckSandboxes(o, browsers, &lines);
    CheckRegistrations(o, browsers, expect, &lines);
    CheckInstalledExtensions(o, browsers, &lines);
  }
  std::string detail, why;
  bool ran = false;
  // What the browsers of every account start, once each, as they start it:
  // the exchanges here, root's above all, succeed where theirs fail.
  for (const std::string& program : started_by_all) {
    if (std::optional<Finding> closed = CheckRunnableByOthers("helper", program, true)) {
      lines.push_back(*closed);
    }
    for (const std::string& companion : hostcall::CompanionPrograms(program)) {
      if (!os::FileExists(companion)) continue;
      if (std::optional<Finding> closed = CheckRunnableByOthers("helper", companion, false)) {
          lines.push_back(*closed);
      }
    }
  }
  {
  const diagnosis::AboutThese about(&lines, "", o.helper);
  if (!os::FileExists(o.helper)) {
    lines.push_back(Named("runs", {Severity::Fail, "helper", o.helper + " does not exist",
                                   "name the helper with tolvane-admin diagnose --helper <its path>", "helper runs"}));
  } else if (!trust::TrustedProgram(o.helper, &why)) {
    lines.push_back(Named("runs", {Severity::Fail, "helper", o.helper + " is not safe, not run: " + why,
                                   HelperTrustFix(o.helper), "helper runs"}));
  } else if (!config_failed.empty()) {
    lines.push_back(
        Named("runs", {Severity::Fail, "helper", o.helper + ": not tried: the helper cannot start", "", "", config_failed}));
  } else {
    hostcall::VersionAnswer answer;
    ran = hostcall::VersionRoundTrip(o.helper, {}, &detail, &answer);
    if (helper_answer != nullptr) *helper_answer = answer;
    lines.push_back(Named("runs", {ran ? Severity::Ok : Severity::Fail, "helper", o.helper + ": " + detail,
                                   ran ? "" : RunFix(o.helper), ran ? "" : "helper runs"}));
    lines.back().cause =
        diagnosis::CauseOf(answer.not_a_reply ? BrowserError::Communicating : BrowserError::Exited);
  }
  // The programs the helper starts itself, judged as the helper judges
  // them before starting one (os::OpenProgram): one it refuses fails every
  // "ipInfo" and the account names of "assetInfo".
  for (const std::string& companion : hostcall::CompanionPrograms(o.helper)) {
    if (!os::FileExists(o.helper)) break;
    const diagnosis::AboutThese of_companion(&lines, "", companion);
    if (!os::FileExists(companion)) {
      // A warning only: a helper copied on its own still answers the rest.
      lines.push_back(Named("companion", {Severity::Warn, "helper",
                                          companion + " is missing, which the helper starts for \"ipInfo\" and "
                                                      "account names: those answers carry an error instead",
                                          "reinstall the helper, which ships it beside tolvane-helper"}));
      continue;
    }
    const os::File program = os::OpenProgram(companion, &why);
    if (!program.valid()) {
      lines.push_back(Named("companion", {Severity::Fail, "helper",
                                          "the helper will not start " + companion + ": " + why +
                                              " (every \"ipInfo\" answer, and the account names of \"assetInfo\", "
                                              "carry an error instead)",
                                          "replace it with a copy that only root or the administrators can "
                                          "change: reinstall the helper's package"}));
    } else {
      lines.push_back(Named("companion", {Severity::Ok, "helper", companion + " may be started by the helper"}));
    }
  }
  if (o.network) {
    // Once, and only when asked: the helper talks to the IP-echo service.
    if (!ran) {
      lines.push_back(Named("network", {Severity::Fail, "helper", "\"ipInfo\" not asked: the helper does not answer", "",
                                        "", config_failed.empty() ? "helper runs" : config_failed}));
    } else {
      const bool got = hostcall::IPInfoRoundTrip(o.helper, &detail);
      lines.push_back(Named("network", {got ? Severity::Ok : Severity::Fail, "helper", detail,
                                        got ? "" : "the helper asks the IP-echo service over HTTPS directly (it "
                                                   "never uses a proxy): let this machine reach it through the "
                                                   "firewall, or build with TOLVANE_IPECHO_HOST naming one it can "
                                                   "reach"}));
    }
  }
  }
  return lines;
}

}  // namespace tolvane::diagnosis
