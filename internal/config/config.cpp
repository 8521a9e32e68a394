#include "internal/config/config.h"

#include <initializer_list>

#include "internal/platform/platform.h"
#include "internal/util/machine.h"
#include "shared/json/json.h"
#include "shared/log/log.h"

namespace tolvane::config {
namespace {

// Lets the JSON reader pull the file in its own chunks; it stops at the end
// of the first value, so whatever follows in the file is never read.
class FileSource final : public json::Source {
 public:
  explicit FileSource(os::File& file) : file_(file) {}
  bool Read(char* buf, size_t n, size_t* got, std::string* err) override { return file_.Read(buf, n, got, err); }

 private:
  os::File& file_;
};

// The record's default text form: "{", the member values separated by
// single spaces, "}". An absent optional text shows as "<nil>" and a
// present one as its text, so the line still tells an absent machine
// identifier from a present empty one.
std::string Optional(const std::optional<std::string>& s) { return s ? *s : "<nil>"; }

std::string Braced(std::initializer_list<std::string> values) {
  std::string out = "{";
  bool first = true;
  for (const std::string& v : values) {
    if (!first) out += ' ';
    out += v;
    first = false;
  }
  return out + "}";
}

}  // namespace

std::string SystemConfigDir() { return platform::PlatformConfig().GetPath(platform::ConfigFileType); }

bool MakeConfigDir(const std::string& dir, std::string* err) {
  // Compared as the platform spells paths; on Windows without regard to case.
  auto fold = [](std::string p) {
    p = platform::Join({p});
    if (platform::Join({"a", "b"}) == "a\\b") {
      for (char& c : p) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return p;
  };
  const bool system = fold(dir) == fold(SystemConfigDir());
  return os::MakeDirsFor(dir, 0755, system ? os::DirAccess::AdminOnly : os::DirAccess::Exact, err);
}

bool CheckConfigText(const std::string& name, const std::string& value, std::string* err) {
  // C0 controls, DEL, and C1 controls (U+0080..U+009F, C2 80..C2 9F).
  bool control = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    const unsigned char next = i + 1 < value.size() ? static_cast<unsigned char>(value[i + 1]) : 0;
    if (c < 0x20 || c == 0x7f || (c == 0xc2 && next >= 0x80 && next < 0xa0)) control = true;
  }
  if (control) {
    *err = name + " holds a control character (a tab, a line break, an escape, ...)";
    return false;
  }
  if (value.size() > kMaxConfigText) {
    *err = name + " is longer than " + std::to_string(kMaxConfigText) + " bytes";
    return false;
  }
  return true;
}

Location Locate(const std::string& program_dir) {
  const std::string name = platform::PlatformConfig().GetEntry(platform::ConfigFileType).Name;
  Location at;
  at.primary = platform::Join({SystemConfigDir(), name});
  at.fallback = platform::Join({program_dir, name});
  at.file = os::OpenForReadNoWait(at.primary, &at.primary_error);
  if (at.file.valid()) {
    at.primary_error.clear();
    at.path = at.primary;
    return at;
  }
  at.file = os::OpenForReadNoWait(at.fallback, &at.fallback_error);
  if (at.file.valid()) {
    at.fallback_error.clear();
    at.path = at.fallback;
  }
  return at;
}

std::string DefaultText(const Config& cfg) {
  const AssetInfo& a = cfg.Overrides.AssetInfo;
  return Braced({cfg.LogFile, cfg.AssetIDMethod, Optional(cfg.MachineID),
                 Braced({cfg.Registration.CompanyID, cfg.Registration.SiteID}),
                 Braced({Braced({Optional(a.HostID), Optional(a.UserID), Optional(a.AssetID)})})});
}

namespace {

// The record's members, read from `source`.
bool Decode(json::Source& source, Config* cfg, std::string* err) {
  *cfg = Config{};
  AssetInfo& a = cfg->Overrides.AssetInfo;
  const json::Member assetInfo[] = {
      json::Member::Optional("hostId", &a.HostID),
      json::Member::Optional("userId", &a.UserID),
      json::Member::Optional("assetId", &a.AssetID),
  };
  const json::Member overrides[] = {json::Member::Nested("assetInfo", assetInfo, "config.AssetInfo")};
  const json::Member registration[] = {
      json::Member::Text("companyId", &cfg->Registration.CompanyID),
      json::Member::Text("siteId", &cfg->Registration.SiteID),
  };
  const json::Member root[] = {
      json::Member::Text("logfile", &cfg->LogFile),
      json::Member::Text("assetIdMethod", &cfg->AssetIDMethod),
      json::Member::Optional("machineId", &cfg->MachineID),
      json::Member::Nested("registration", registration, "config.Registration"),
      json::Member::Nested("overrides", overrides, "config.Overrides"),
  };
  return json::Decode(source, root, "config.Config", err);
}

}  // namespace

bool Parse(os::File* file, Config* cfg, std::string* err) {
  *cfg = Config{};
  if (file == nullptr || !file->valid()) {
    *err = "invalid argument";
    return false;
  }
  FileSource source(*file);
  return Decode(source, cfg, err);
}

bool ParseText(std::string_view text, Config* cfg, std::string* err) {
  json::StringSource source(text);
  return Decode(source, cfg, err);
}

Config Read(os::File* file) {
  Config cfg;
  std::string err;
  if (!Parse(file, &cfg, &err)) log::FatalLine({"Could not parse config file:", log::ErrorOperand(err)});
  return cfg;
}

std::string Render(const Config& cfg, const std::string& indent) {
  json::Writer w(indent);
  auto optional = [&w](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    w.Key(key);
    w.String(*value);
  };
  w.BeginObject();
  w.Key("logfile");
  w.String(cfg.LogFile);
  if (!cfg.AssetIDMethod.empty()) {
    w.Key("assetIdMethod");
    w.String(cfg.AssetIDMethod);
  }
  optional("machineId", cfg.MachineID);
  w.Key("registration");
  w.BeginObject();
  w.Key("companyId");
  w.String(cfg.Registration.CompanyID);
  w.Key("siteId");
  w.String(cfg.Registration.SiteID);
  w.EndObject();
  w.Key("overrides");
  w.BeginObject();
  w.Key("assetInfo");
  w.BeginObject();
  const AssetInfo& a = cfg.Overrides.AssetInfo;
  optional("hostId", a.HostID);
  optional("userId", a.UserID);
  optional("assetId", a.AssetID);
  w.EndObject();
  w.EndObject();
  w.EndObject();
  return w.Take();
}

std::string Write(os::File& file, Config& cfg) {
  // Logged before the identifier is filled in: the line shows the record
  // as the caller handed it over.
  log::Printf("Saving config file: %v", DefaultText(cfg));
  if (!cfg.MachineID) cfg.MachineID = util::GenerateMachineID();
  const std::string text = Render(cfg, "    ") + "\n";
  std::string err;
  if (!file.WriteAll(text.data(), text.size(), &err)) return err;
  return "";
}

std::string Save(const std::string& path, Config& cfg, bool replace) {
  // No "Saving config file" line: the admin tool that calls this reports
  // what it wrote in its own words, and nothing else.
  if (!cfg.MachineID) cfg.MachineID = util::GenerateMachineID();
  std::string err;
  if (!os::WriteFileAtomically(path, Render(cfg, "    ") + "\n", 0644, replace, &err)) return err;
  return "";
}

std::string Config::Write(os::File& file) { return config::Write(file, *this); }

std::string Config::Generate(std::string* json) {
  if (!MachineID) MachineID = util::GenerateMachineID();
  *json = Render(*this, "\t");
  return "";
}

}  // namespace tolvane::config
