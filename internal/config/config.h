// The configuration record and its JSON file.
//
// Read decodes the file (ending the process on any failure, as start-up
// wants); Parse is the same decoding returning the failure instead, for the
// admin tool. Write and Generate produce a file's content and fill a missing
// machine identifier. Nothing here keeps global state.
#pragma once

#include <optional>
#include <string>

#include "shared/os/os.h"

namespace tolvane::config {

// Values that pin discovered identity facts; present (even empty) means set.
struct AssetInfo {
  std::optional<std::string> HostID;   // "hostId"
  std::optional<std::string> UserID;   // "userId"
  std::optional<std::string> AssetID;  // "assetId"
};

struct Registration {
  std::string CompanyID;  // "companyId"
  std::string SiteID;     // "siteId"
};

struct Overrides {
  config::AssetInfo AssetInfo;  // "assetInfo"
};

struct Config {
  std::string LogFile;                   // "logfile": carried, never used
  std::string AssetIDMethod;             // "assetIdMethod": carried, never used
  std::optional<std::string> MachineID;  // "machineId"
  config::Registration Registration;     // "registration"
  config::Overrides Overrides;           // "overrides"

  // config::Write with this record.
  std::string Write(os::File& file);
  // Fills an absent MachineID and renders the record indented by one tab
  // per level, without a final line feed. Returns "" (rendering cannot fail).
  std::string Generate(std::string* json);
};

// Decodes the first JSON value of `file` (null: no file could be opened).
// Returns false with the failure's text ("EOF", "invalid argument", a
// syntax or type fault, a read error).
bool Parse(os::File* file, Config* cfg, std::string* err);

// Parse, ending the process through the standard-error log's fatal line
// "Could not parse config file:<failure>" on any failure.
Config Read(os::File* file);

// Logs "Saving config file: %v", fills an absent MachineID, and writes the
// record indented by four spaces with a final line feed at the file's
// position. Returns the write error, or "".
std::string Write(os::File& file, Config& cfg);

// Write, to the file named `path` as a whole, without the log line: fills
// an absent MachineID, and puts the text there through a temporary file
// renamed into place, mode 0644 (os::WriteFileAtomically). Without
// `replace` an existing file is kept and the error is "<path> exists".
std::string Save(const std::string& path, Config& cfg, bool replace);

// The machine identifier of the example configuration that the build puts
// beside the programs (tolvane-helper.conf.example). Every copy of a build
// folder carries it, so a configuration holding it was never generated for
// its machine.
inline constexpr const char* kExampleMachineID = "9677aa7d-15cd-472a-a16d-79972ed1a48c";

// Renders the record as JSON indented with `indent` (no final line feed):
// keys in declaration order, optional texts only when present,
// "assetIdMethod" only when not empty, records always (an empty one as {}).
// Our writer cannot fail, so there is no error result.
std::string Render(const Config& cfg, const std::string& indent);

// The record's default text form, as the "Saving config file" line shows
// it: "{" the member values separated by single spaces "}", nested records
// in their own braces, an absent optional text as "<nil>" and a present one
// as its text (so "{  <nil> { } {{<nil> <nil> <nil>}}}" for an empty record).
std::string DefaultText(const Config& cfg);

}  // namespace tolvane::config
