#include "cmd/admin/config_command.h"
#include "cmd/admin/commands.h"

#include <algorithm>

#include "cmd/admin/output.h"
#include "shared/os/os.h"
#include "internal/platform/platform.h"

namespace tolvane::admin {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

// The configuration in `path` as the helper's reader takes it, read up to
// 1 MiB; fails with the reason, naming the file. With `mend`, a UTF-8
// byte-order mark at its start, which the helper takes for the start of a
// value, is left out: this is how a configuration that has one is mended.
bool ReadConfigFile(const std::string& path, config::Config* cfg, std::string* err, bool mend = false) {
  std::string bytes, why;
  if (os::ReadFileBounded(path, 1 << 20, &bytes, &why) != os::ReadResult::Ok) {
    *err = path + ": " + why;
    return false;
  }
  std::string_view text = bytes;
  if (mend && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!config::ParseText(text, cfg, &why)) {
    *err = path + " does not parse: " + why;
    return false;
  }
  return true;
}

// `config has-machine-id FILE`: whether the file holds a machine
// identifier under any spelling of the key that the reader accepts (the
// package refuses to ship one, and gives each machine its own): 0 when it
// does, 1 when not, 2 when the file cannot be read or does not parse.
int HasMachineId(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].rfind("-", 0) == 0) {
    return Usage("config has-machine-id needs one FILE");
  }
  config::Config cfg;
  std::string err;
  if (!ReadConfigFile(args[0], &cfg, &err)) return Usage(err);
  Print(Out(), args[0] + (cfg.MachineID ? " holds a machineId\n" : " holds no machineId\n"));
  return cfg.MachineID ? 0 : 1;
}

}  // namespace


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
  // --from: the values of an existing configuration, which the other
  // options then change (a machine gets its own identifier this way from a
  // configuration shipped without one).
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--from") continue;
    std::string why;
    if (!ReadConfigFile(args[i + 1], &c, &why, true)) {
      *err = "--from " + why;
      return false;
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--force" || arg == "--keep-machine-id" || arg == "--json") {
      (arg == "--force" ? o->force : arg == "--json" ? o->json : o->keep_machine_id) = true;
      continue;
    }
    if (arg == "--from") {
      if (i + 1 >= args.size()) {
        *err = arg + " needs a value";
        return false;
      }
      ++i;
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
  if (o->out == "-" && (o->json || o->keep_machine_id)) {
    *err = std::string(o->json ? "--json" : "--keep-machine-id") + " needs --out PATH, a file";
    return false;
  }
  // What the browser's extension files the machine under must be words it
  // can show and compare: refused here rather than found in a report later.
  for (const auto& v : values) {
    const std::string* text = v.text != nullptr ? v.text : (v.optional->has_value() ? &**v.optional : nullptr);
    if (text != nullptr && text != &o->out && !config::CheckConfigText(v.option, *text, err)) return false;
  }
  if (c.Registration.CompanyID.empty()) {
    *err = "config generate needs --company-id X, the company this machine is registered under (not empty)";
    return false;
  }
  if (c.Registration.SiteID.empty()) {
    *err = "config generate needs --site-id X, the site this machine is registered under (not empty)";
    return false;
  }
  if (c.MachineID) {
    // Every copy of a build carries the example's identifier, so a file
    // holding it says nothing about which machine it came from.
    if (Lower(*c.MachineID) == config::kExampleMachineID) {
      *err = std::string("--machine-id ") + config::kExampleMachineID +
             " is the example configuration's identifier; leave --machine-id out for a fresh one";
      return false;
    }
    if (!config::IsMachineID(*c.MachineID)) {
      *err = "--machine-id \"" + *c.MachineID +
             "\" is not a UUID (8-4-4-4-12 hexadecimal digits); leave --machine-id out for a fresh one";
      return false;
    }
  }
  return true;
}

std::string Generate(GenerateOptions& o, bool* unchanged) {
  if (unchanged != nullptr) *unchanged = false;
  std::string err;
  if (o.out == "-") {
    std::string json;
    err = o.cfg.Generate(&json);
    if (err.empty()) Print(Out(), json + "\n");
    return err;
  }
  if (!config::MakeConfigDir(platform::Dir(o.out), &err)) return err;
  // The file there, when it is a configuration: it may already hold what
  // was asked for, and its machine identifier may be the one to keep.
  std::string bytes, why;
  config::Config there;
  if (os::ReadFileBounded(o.out, 1 << 20, &bytes, &why) == os::ReadResult::Ok && config::ParseText(bytes, &there, &why)) {
    const bool own_id = there.MachineID && config::IsMachineID(*there.MachineID) && Lower(*there.MachineID) != config::kExampleMachineID;
    config::Config wanted = o.cfg;
    if (!wanted.MachineID && own_id && (!o.force || o.keep_machine_id)) wanted.MachineID = there.MachineID;
    if (wanted.MachineID && config::Render(wanted, "") == config::Render(there, "")) {
      o.cfg = wanted;
      if (unchanged != nullptr) *unchanged = true;
      return "";
    }
    if (o.force && o.keep_machine_id && !o.cfg.MachineID && own_id) o.cfg.MachineID = there.MachineID;
  }
  err = config::Save(o.out, o.cfg, o.force);
  if (!err.empty() && !o.force && err == o.out + " exists") err += " (an existing file is replaced only with --force)";
  return err;
}

int ConfigCommand(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "has-machine-id") {
    return HasMachineId(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (args.empty() || args[0] != "generate") {
    return Usage(args.empty() ? "config needs a subcommand: generate or has-machine-id"
                              : "unknown config subcommand " + args[0]);
  }
  GenerateOptions o;
  std::string err;
  if (!ParseGenerateOptions(std::vector<std::string>(args.begin() + 1, args.end()), &o, &err)) return Usage(err);
  bool unchanged = false;
  err = Generate(o, &unchanged);
  if (o.out == "-" && err.empty()) return 0;
  std::vector<Line> lines;
  if (!err.empty()) {
    lines.emplace_back(Mark::Fail, "configuration", err);
  } else if (unchanged) {
    lines.emplace_back(Mark::Ok, "configuration",
                       "unchanged " + o.out + ": it holds these values, with machineId " + *o.cfg.MachineID);
  } else {
    lines.push_back(Changed({Mark::Ok, "configuration", "wrote " + o.out + " with machineId " + *o.cfg.MachineID}));
  }
  if (o.json) {
    return PrintSteps(lines, true, {{"command", "config generate"}, {"path", o.out},
                                     {"machineId", err.empty() ? o.cfg.MachineID : std::nullopt}});
  }
  // As it always printed: the outcome alone, a failure on standard error.
  if (!err.empty()) {
    Print(Err(), "tolvane-admin: " + err + "\n");
    return 1;
  }
  Print(Out(), lines[0].detail + "\n");
  return 0;
}

}  // namespace tolvane::admin
