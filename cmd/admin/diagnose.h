// `tolvane-admin diagnose`: runs the checks of internal/diagnosis and
// prints what they found: failures first, grouped by cause, and a line that
// sums up; or one line (--quiet); or one JSON document (--json); and with
// --fix-script, every failure's fix as a script. The exit status is 1 when
// a check failed.
#pragma once

#include <string>
#include <vector>

#include "cmd/admin/output.h"
#include "internal/diagnosis/diagnose.h"

namespace tolvane::admin {

struct DiagnoseOptions : diagnosis::Options {
  bool json = false;       // print one JSON document instead of lines
  bool quiet = false;      // print one line: "ok", or the failures' count and each cause
  bool verbose = false;    // also print each other account's lines that passed
  std::string fix_script;  // also write the fixes of every failure as a script to this file
};

bool ParseDiagnoseOptions(const std::vector<std::string>& args, DiagnoseOptions* o, std::string* err);

// The checks, as the tests of this command ask them.
using diagnosis::CheckConfiguration;
using diagnosis::CheckManifest;
using diagnosis::CheckPolicies;
using diagnosis::Diagnose;
using diagnosis::ManifestExpectations;

}  // namespace tolvane::admin
