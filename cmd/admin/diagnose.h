// `tolvane-admin diagnose`: checks, one line each, what a browser needs to
// reach the helper and what the helper needs to answer: each browser's
// registrations (both registry views on Windows) and the manifest each one
// names, the configuration file, and a real "version" exchange with the
// helper. The exit status is 1 when a check failed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/admin/manifest.h"
#include "cmd/admin/output.h"

namespace tolvane::admin {

struct DiagnoseOptions {
  std::vector<const Browser*> browsers;  // empty: all four
  std::string dir;     // check the manifest in this directory instead of the registrations
  std::string helper;  // the helper whose configuration and answer are checked
};

bool ParseDiagnoseOptions(const std::vector<std::string>& args, DiagnoseOptions* o, std::string* err);

// The checks of one manifest file, read as a browser of `family` reads it
// (unknown: as the family whose key it has).
std::vector<Line> CheckManifest(const std::string& subject, const std::string& path, std::optional<Family> family);

// Starts `helper` with `args` in its own directory, as browsers do, and
// asks it "version". On success *detail names the versions; otherwise it
// says what went wrong.
bool VersionRoundTrip(const std::string& helper, const std::vector<std::string>& args, std::string* detail);

std::vector<Line> Diagnose(const DiagnoseOptions& o);

int DiagnoseCommand(const std::vector<std::string>& args);

}  // namespace tolvane::admin
