// `tolvane-admin diagnose`: its command line, and the report of what the
// checks below it (internal/diagnosis/diagnose.h) found, rendered for a
// person, as one line or as JSON.
#include "cmd/admin/diagnose.h"

#include <algorithm>

#include "cmd/admin/commands.h"
#include "internal/browsers/manifest.h"
#include "shared/os/os.h"
#include "shared/text/visible.h"

namespace tolvane::admin {
using browsers::Browser;
using browsers::CheckExtensionID;
using browsers::CheckOrigin;
using browsers::FindBrowser;
using browsers::BrowserNames;
using browsers::NormalizeOrigin;

bool ParseDiagnoseOptions(const std::vector<std::string>& args, DiagnoseOptions* o, std::string* err) {
  *o = DiagnoseOptions{};
  o->helper = hostcall::DefaultHelperPath();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json" || a == "--per-user" || a == "--all-users" || a == "--quiet" || a == "--network" ||
        a == "--verbose") {
      (a == "--json"        ? o->json
       : a == "--per-user"  ? o->per_user
       : a == "--all-users" ? o->all_users
       : a == "--network"   ? o->network
       : a == "--verbose"   ? o->verbose
                            : o->quiet) = true;
      continue;
    }
    if (a != "--browser" && a != "--dir" && a != "--helper" && a != "--origin" && a != "--extension-id" &&
        a != "--fix-script") {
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
      // A bare extension ID stands for its origin, as install and the
      // package's caller lists take it.
      const std::string origin = NormalizeOrigin(value);
      if (!CheckOrigin(origin, err)) return false;
      o->origin = origin;
    } else if (a == "--extension-id") {
      if (!CheckExtensionID(value, err)) return false;
      o->extension_id = value;
    } else {
      (a == "--dir" ? o->dir : a == "--fix-script" ? o->fix_script : o->helper) = value;
    }
  }
  if (o->json && o->quiet) {
    *err = "--json and --quiet do not go together";
    return false;
  }
  if (o->verbose && (o->json || o->quiet)) {
    *err = std::string("--verbose and ") + (o->json ? "--json" : "--quiet") + " do not go together";
    return false;
  }
  return true;
}

int DiagnoseCommand(const std::vector<std::string>& args) {
  DiagnoseOptions o;
  std::string err;
  if (!ParseDiagnoseOptions(args, &o, &err)) return Usage(err);
  hostcall::VersionAnswer answer;
  const std::vector<Line> lines = Diagnose(o, &answer);
  const size_t failed = CountRootFailures(lines);
  if (!o.fix_script.empty()) {
    // Root runs it: a new file beside the name, never one found there, and
    // no one else's to read or change.
    const std::string script = FormatFixScript(lines);
    if (script.empty()) {
      Print(Err(), "tolvane-admin: nothing failed: no fix script written to " + text::Visible(o.fix_script) + "\n");
    } else if (!os::WriteFileAtomically(o.fix_script, script, 0700, true, &err)) {
      Print(Err(), "tolvane-admin: the fix script was not written: " + text::Visible(err) + "\n");
      return 1;
    }
  }
  if (o.json) {
    auto known = [](const std::string& v) { return v.empty() ? std::nullopt : std::optional<std::string>(v); };
    Print(Out(), FormatReportJson(lines, {{"tool", "tolvane-admin"},
                                          {"toolVersion", TOLVANE_APP_VERSION},
                                          {"helper", o.helper},
                                          {"helperVersion", known(answer.version)},
                                          {"protocolVersion", known(answer.protocol)}}));
  } else if (o.quiet) {
    Print(Out(), FormatReportQuiet(lines));
  } else {
    Print(Out(), FormatDiagnosis(lines, o.verbose));
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace tolvane::admin
