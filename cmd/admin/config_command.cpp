#include "cmd/admin/config_command.h"

#include "cmd/admin/output.h"
#include "shared/os/os.h"
#include "internal/platform/platform.h"

namespace tolvane::admin {

bool ParseGenerateOptions(const std::vector<std::string>& args, GenerateOptions* o, std::string* err) {
  *o = GenerateOptions{};
  config::Config& c = o->cfg;
  config::AssetInfo& a = c.Overrides.AssetInfo;
  const struct {
    const char* option;
    std::string* text;
    std::optional<std::string>* optional;
  } values[] = {
      {"--out", &o->out, nullptr},
      {"--company-id", &c.Registration.CompanyID, nullptr},
      {"--site-id", &c.Registration.SiteID, nullptr},
      {"--machine-id", nullptr, &c.MachineID},
      {"--host-id", nullptr, &a.HostID},
      {"--user-id", nullptr, &a.UserID},
      {"--asset-id", nullptr, &a.AssetID},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--force") {
      o->force = true;
      continue;
    }
    bool known = false;
    for (const auto& v : values) {
      if (arg != v.option) continue;
      known = true;
      if (i + 1 >= args.size()) {
        *err = arg + " needs a value";
        return false;
      }
      // An override given as "" is still given: it pins the fact to the
      // empty text.
      if (v.text != nullptr) *v.text = args[++i];
      else *v.optional = args[++i];
    }
    if (!known) {
      *err = (arg.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + arg;
      return false;
    }
  }
  if (o->out.empty()) {
    *err = "config generate needs --out PATH (or --out - for standard output)";
    return false;
  }
  return true;
}

std::string Generate(GenerateOptions& o) {
  std::string err;
  if (o.out == "-") {
    std::string json;
    err = o.cfg.Generate(&json);
    if (err.empty()) Print(Out(), json + "\n");
    return err;
  }
  if (!MakeConfigDir(platform::Dir(o.out), &err)) return err;
  err = config::Save(o.out, o.cfg, o.force);
  if (!err.empty() && !o.force && err == o.out + " exists") err += " (an existing file is replaced only with --force)";
  return err;
}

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

int ConfigCommand(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "generate") {
    return Usage(args.empty() ? "config needs a subcommand: generate" : "unknown config subcommand " + args[0]);
  }
  GenerateOptions o;
  std::string err;
  if (!ParseGenerateOptions(std::vector<std::string>(args.begin() + 1, args.end()), &o, &err)) return Usage(err);
  err = Generate(o);
  if (!err.empty()) {
    Print(Err(), "tolvane-admin: " + err + "\n");
    return 1;
  }
  if (o.out != "-") Print(Out(), "wrote " + o.out + " with machineId " + *o.cfg.MachineID + "\n");
  return 0;
}

}  // namespace tolvane::admin
