// diagnose's checks: what a browser needs to reach the helper and what the
// helper needs to answer, the configuration and the log file, each
// browser's native-messaging policies, which of its registrations it uses
// and which ones that shadows, the manifest it reads (read as that browser
// reads it, against the extension the administrator expects), whether the
// helper may be trusted, and a real "version" exchange with it, each a
// Finding (finding.h). A failure that makes others inevitable is the cause
// they follow from. Every failure comes with its fix: a command in this
// platform's words (fixes.h) that, run as printed, clears it, naming the
// options the check ran with (--dir, --helper, --system for a machine-wide
// registration), and on a machine whose package registers the helper from
// its list of callers, that list. Each browser's text for a cause is
// quoted as the browser shows it.
//
// It never starts a program that an account other than root (Windows:
// SYSTEM, Administrators) or the caller could have put there: run as root
// or elevated, per-user registrations are named as skipped unless
// `per_user` asks for the caller's own, and every other account's are read
// as that account's data and judged without running anything
// (accounts.h; `all_users` asks for that when not run so).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/diagnosis/finding.h"
#include "internal/browsers/manifest.h"
#include "internal/browsers/places.h"
#include "internal/browsers/policy.h"
#include "internal/browsers/start.h"
#include "internal/hostcall/hostcall.h"

namespace tolvane::diagnosis {

// What the checks look at.
struct Options {
  std::vector<const browsers::Browser*> browsers;  // empty: all of them
  std::string dir;     // check the manifest in this directory instead of the registrations
  std::string helper;  // the helper whose configuration and answer are checked
  std::string origin;        // the extension expected to call (Chrome, Chromium, Edge); "" unknown
  std::string extension_id;  // likewise for Firefox
  bool per_user = false;     // run as root or elevated: check this account's registrations too
  bool all_users = false;    // also check every other account's per-user registrations (never run them)
  bool network = false;      // also ask the helper "ipInfo" once (it talks to the IP-echo service)
};


// What a manifest is checked against, beyond its own content.
struct ManifestExpectations {
  std::string origin;        // as Options
  std::string extension_id;
  bool accepts_byte_order_mark = true;  // whether the reading browser skips one
  bool machine_wide = false;            // every account's browser must be able to read it
  bool system = false;                  // the fix commands name --system
  std::string dir;                      // the fix commands name --dir (diagnose --dir)
  // The helper the fix commands register when the manifest names none that
  // exists ("" or the one beside tolvane-admin: no --helper).
  std::string helper;
  // The browser that reads it, and how it starts the helper
  // (browsers::HowStarts): the path is judged, and the version exchange is
  // made, that way. None: as our own tools start it.
  const browsers::Browser* reader = nullptr;
  browsers::HostStart start{};
  // The key of a failure that keeps the helper from answering (the
  // configuration): the version exchange is then not tried and follows
  // from it.
  std::string helper_cannot_start;
  // Not null: the manifest of another account, already read as its data
  // (browsers::ReadAccountManifest), judged as that account's browser
  // reads it: `path` is not opened again, nothing about who may change it
  // is judged, and nothing it names is started (the checks end with the
  // helper's path).
  const std::string* content = nullptr;
  // Not null: where a machine-wide manifest names a helper that exists and
  // may be trusted, it is added here (once), to be judged as the browsers
  // of every account start it.
  std::vector<std::string>* started_by_all = nullptr;
};

// The checks of one manifest file, read as a browser of `family` reads it
// (unknown: as the family whose key it has).
std::vector<Finding> CheckManifest(const std::string& subject, const std::string& path, std::optional<browsers::Family> family,
                                const ManifestExpectations& expect = {});

// The configuration as the helper that `helper` names finds it
// (config::Find): the one judgement of it that diagnose reports and install
// warns of. Returns the key of the failure that keeps the helper from
// starting ("configuration"), or "" when it starts.
std::string CheckConfiguration(const std::string& helper, std::vector<Finding>* lines);

// The browser's native-messaging policies, read from `sources` in their
// order of precedence: a failure when they block our host, a line for each
// that is set. Returns whether they let the browser use per-user
// registrations.
bool CheckPolicies(const browsers::Browser& b, const std::vector<browsers::PolicySource>& sources, std::vector<Finding>* lines);

// *helper_answer, when given, receives the version exchange with the helper
// diagnose was asked about.
std::vector<Finding> Diagnose(const Options& o, hostcall::VersionAnswer* helper_answer = nullptr);


}  // namespace tolvane::diagnosis
