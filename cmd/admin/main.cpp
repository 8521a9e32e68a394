// tolvane-admin: the administrator's companion to the helper. Each
// subcommand is one row of the table below.
#include <string>
#include <vector>

#include "cmd/admin/config_command.h"
#include "cmd/admin/diagnose.h"
#include "cmd/admin/install.h"
#include "cmd/admin/output.h"
#include "cmd/admin/query.h"
#include "shared/os/os.h"

namespace tolvane::admin {
namespace {

struct Command {
  const char* name;
  const char* synopsis;
  int (*run)(const std::vector<std::string>& args);
};

const Command kCommands[] = {
    {"install",
     "install [--origin chrome-extension://ID/]... [--extension-id ID]... [--browser NAME]... [--system]\n"
     "          [--dir DIR] [--helper PATH]\n"
     "      register the helper as native-messaging host com.tolvane.helper with chrome, chromium,\n"
     "      edge, chrome-beta, chrome-dev, brave (--origin) and firefox (--extension-id); per user\n"
     "      unless --system; --dir only writes\n"
     "      the manifest into DIR (a browser started with --user-data-dir=D reads D/NativeMessagingHosts)",
     InstallCommand},
    {"uninstall", "uninstall [--browser NAME]... [--system] [--dir DIR]\n"
                  "      remove what install wrote, and nothing else",
     UninstallCommand},
    {"diagnose", "diagnose [--browser NAME]... [--dir DIR] [--helper PATH]\n"
                 "      check registrations, manifests, the configuration file and a version exchange",
     DiagnoseCommand},
    {"config", "config generate --out PATH|- [--company-id X] [--site-id X] [--machine-id X]\n"
               "          [--host-id X] [--user-id X] [--asset-id X] [--force]\n"
               "      write a configuration file (a fresh machine identifier unless given)",
     ConfigCommand},
    {"query", "query <name> [--message-id ID] [--helper PATH]\n"
              "      ask the helper one query and show its reply",
     QueryCommand},
};

std::string UsageText() {
  std::string text = "usage: tolvane-admin <command> [options]\n\ncommands:\n";
  for (const Command& c : kCommands) text += std::string("  ") + c.synopsis + "\n";
  return text;
}

}  // namespace

int Main(const std::vector<std::string>& argv) {
  os::InitProcess();
  if (argv.size() < 2) {
    Print(Err(), UsageText());
    return 2;
  }
  if (argv[1] == "--help" || argv[1] == "help") {
    Print(Out(), UsageText());
    return 0;
  }
  for (const Command& c : kCommands) {
    if (argv[1] == c.name) return c.run(std::vector<std::string>(argv.begin() + 2, argv.end()));
  }
  return Usage("unknown command " + argv[1]);
}

}  // namespace tolvane::admin

int main(int argc, char** argv) { return tolvane::admin::Main(tolvane::os::Arguments(argc, argv)); }
