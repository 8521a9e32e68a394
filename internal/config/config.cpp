#include "internal/config/config.h"

#include <algorithm>
#include <initializer_list>

#include "internal/platform/platform.h"
#include "internal/util/machine.h"
#include "shared/json/json.h"
#include "shared/log/log.h"
#include "shared/os/paths.h"

namespace tolvane::config {
namespace {

// Lets the JSON reader pull the file in its own chunks; it stops at the end
// of the first value, so whatever follows in the file is never read.
class FileSource final : public json::Source {
 public:
  explicit FileSource(os::File& file, std::string* kept = nullptr, size_t keep = 0)
      : file_(file), kept_(kept), keep_(keep) {}
  // Every byte read is also kept in *kept, up to `keep` of them.
  bool Read(char* buf, size_t n, size_t* got, std::string* err) override {
    if (!file_.Read(buf, n, got, err)) return false;
    if (kept_ != nullptr && kept_->size() < keep_) kept_->append(buf, std::min(*got, keep_ - kept_->size()));
    return true;
  }

 private:
  os::File& file_;
  std::string* kept_;
  size_t keep_;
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
bool Decode(json::Source& source, Config* cfg, std::string* err, const json::Syntax& syntax = {},
            size_t* fault_at = nullptr) {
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
  return json::Decode(source, root, "config.Config", err, syntax, fault_at);
}

// The machineId of a text that does not parse, found by its key: the
// first "machineId" followed by a colon and a quoted identifier.
std::optional<std::string> MachineIDIn(std::string_view text) {
  constexpr std::string_view kKey = "\"machineId\"";
  for (size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
    size_t i = at + kKey.size();
    auto space = [&] {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    };
    space();
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    space();
    if (i + 38 > text.size() || text[i] != '"' || text[i + 37] != '"') continue;
    const std::string_view id = text.substr(i + 1, 36);
    if (IsMachineID(id)) return std::string(id);
  }
  return std::nullopt;
}

}  // namespace

bool IsMachineID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

Found Find(const std::string& program_dir) {
  // What is kept of the file for saying where it goes wrong and for
  // reading what it holds: far more than any configuration needs.
  constexpr size_t kKeep = 1 << 20;
  Found found;
  found.at = Locate(program_dir);
  Location& at = found.at;
  found.primary_is_directory = os::IsDirectory(at.primary, true);
  if (!at.file.valid()) return found;
  std::string text, err;
  size_t fault_at = 0;
  // Read as the helper reads it: from the file, to the end of its first
  // value.
  FileSource source(at.file, &text, kKeep);
  if (Decode(source, &found.cfg, &err, {}, &fault_at)) {
    found.outcome = Found::Outcome::Read;
    return found;
  }
  found.error = err;
  found.cfg = Config{};
  if (os::IsDirectory(at.path, true)) {
    found.outcome = Found::Outcome::IsDirectory;
    return found;
  }
  found.outcome = Found::Outcome::DoesNotParse;
  if (fault_at <= text.size()) {
    found.line = 1;
    found.column = 1;
    for (size_t i = 0; i < fault_at; ++i) {
      found.column = text[i] == '\n' ? 1 : found.column + 1;
      found.line += text[i] == '\n' ? 1 : 0;
    }
  }
  // What the file holds, read leniently so that a repair keeps it.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  found.byte_order_mark = text.substr(0, kBom.size()) == kBom;
  std::string ignored;
  if (found.byte_order_mark && ParseText(std::string_view(text).substr(kBom.size()), &found.cfg, &ignored)) {
    found.only_byte_order_mark = found.salvaged = true;
    return found;
  }
  json::Syntax lenient;
  lenient.byte_order_mark = lenient.comments = lenient.trailing_commas = true;
  json::StringSource again(text);
  found.salvaged = Decode(again, &found.cfg, &ignored, lenient);
  if (!found.salvaged) {
    found.cfg = Config{};
    found.cfg.MachineID = MachineIDIn(text);
  }
  return found;
}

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
