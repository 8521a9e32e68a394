// The configuration record and its JSON file.
//
// Read decodes the file (ending the process on any failure, as start-up
// wants); Parse is the same decoding returning the failure instead, for the
// admin tool. Write and Generate produce a file's content and fill a missing
// machine identifier. Nothing here keeps global state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Where the helper's configuration is, and the file itself opened: the
// machine-wide file (SystemConfigDir()), else the one beside the program in
// `program_dir`. Only failing to open the first falls back; a file that
// opens but does not parse is the end of the helper's run, never a reason
// to look further. The helper's start-up and the admin tool's checks both
// ask this, so that their verdicts cannot differ. Opening never waits (a
// FIFO planted at either place reads as empty instead of holding the
// helper, and the browser with it, for ever); a directory opens on POSIX,
// and reading it then fails with "Is a directory", while Windows refuses
// to open one.
struct Location {
  std::string primary;         // the machine-wide file
  std::string fallback;        // the file beside the program
  std::string path;            // which of them `file` is ("" when neither opened)
  os::File file;               // not valid when neither opened
  std::string primary_error;   // why the machine-wide file did not open ("" when it did)
  std::string fallback_error;  // likewise beside the program ("" when it did or was not tried)
};
Location Locate(const std::string& program_dir);

// The configuration as the helper meets it when it starts (Locate, then
// Parse of what opened), judged once for every tool that reports it
// (diagnose, install): whether the helper gets past it, and what it found.
struct Found {
  Location at;  // as Locate found it; `at.file` read to the end of its value
  enum class Outcome {
    Read,          // parsed: `cfg` holds it
    NoFile,        // neither place opened: the helper will not start
    IsDirectory,   // what opened is a directory (POSIX opens one): the helper stops at it
    DoesNotParse,  // the helper stops at it
  };
  Outcome outcome = Outcome::NoFile;
  // A directory where the machine-wide file belongs: Windows does not open
  // it and the helper passes it over; POSIX opens it (IsDirectory).
  bool primary_is_directory = false;
  std::string error;  // IsDirectory, DoesNotParse: the reader's words
  // DoesNotParse: where the reader stopped, from 1 (0: not known), and
  // whether the text begins with a UTF-8 byte-order mark, which the helper
  // does not take.
  size_t line = 0, column = 0;
  bool byte_order_mark = false;
  // Read: the configuration. DoesNotParse: what could still be read of it,
  // so that a repair keeps it: `salvaged` when the whole record was read
  // as the browsers read their policy files (a byte-order mark, comments
  // and trailing commas allowed); else only its machineId when one is
  // there to be found, `cfg` otherwise empty.
  Config cfg;
  bool salvaged = false;
  // DoesNotParse: the byte-order mark is all that is wrong (the text
  // without it parses).
  bool only_byte_order_mark = false;
  bool starts() const { return outcome == Outcome::Read; }
};
Found Find(const std::string& program_dir);

// Whether `id` has a machine identifier's form: 8-4-4-4-12 hexadecimal
// digits, in either case.
bool IsMachineID(std::string_view id);

// The machine-wide configuration directory, where the helper looks first.
std::string SystemConfigDir();

// Creates `dir` and its missing parents 0755; the machine-wide
// configuration directory, when created, is also locked to administrators
// on Windows.
bool MakeConfigDir(const std::string& dir, std::string* err);

// A configuration value given on a command line: no control character
// (C0, DEL, C1) and at most kMaxConfigText bytes. `name` starts the error
// ("--site-id holds a control character (...)").
inline constexpr size_t kMaxConfigText = 256;
bool CheckConfigText(const std::string& name, const std::string& value, std::string* err);

// Decodes the first JSON value of `file` (null: no file could be opened).
// Returns false with the failure's text ("EOF", "invalid argument", a
// syntax or type fault, a read error).
bool Parse(os::File* file, Config* cfg, std::string* err);

// Parse of a configuration's text already read.
bool ParseText(std::string_view text, Config* cfg, std::string* err);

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
