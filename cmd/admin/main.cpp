// tolvane-admin: the administrator's companion to the helper. Each
// subcommand is one row of the table below.
#include <string>
#include <vector>

#include "cmd/admin/command_line.h"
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
  std::vector<std::string> single;  // options that take one value and may be given once
  std::vector<std::string> valued;  // every option that takes a value
};

const Command kCommands[] = {
    {"install",
     "install [--origin chrome-extension://ID/|ID]... [--extension-id ID]... [--remove-origin ORIGIN|ID]...\n"
     "          [--remove-extension ID]... [--browser NAME]... [--system] [--dir DIR] [--helper PATH]\n"
     "      register the helper as native-messaging host com.tolvane.helper with chrome, chromium,\n"
     "      edge, chrome-beta, chrome-dev, brave (--origin) and firefox (--extension-id); per user\n"
     "      unless --system, and then only with the browsers this account has unless --browser names\n"
     "      them; --dir only writes the manifest into DIR (a browser started with --user-data-dir=D\n"
     "      reads D/NativeMessagingHosts); --remove-origin and --remove-extension take callers away\n"
     "      (a manifest left allowing no one is removed)",
     InstallCommand,
     {"--dir", "--helper"},
     {"--origin", "--extension-id", "--remove-origin", "--remove-extension", "--browser", "--dir", "--helper"}},
    {"uninstall", "uninstall [--browser NAME]... [--system] [--dir DIR]\n"
                  "      remove what install wrote, and nothing else; a registration that other browsers\n"
                  "      read too (chrome's channels, chromium and brave) goes only when --browser names\n"
                  "      them all",
     UninstallCommand,
     {"--dir"},
     {"--browser", "--dir"}},
    {"diagnose",
     "diagnose [--origin chrome-extension://ID/] [--extension-id ID] [--browser NAME]... [--dir DIR]\n"
     "          [--helper PATH] [--per-user] [--json]\n"
     "      check what each browser needs to reach the helper: policies, registrations, manifests,\n"
     "      the configuration, the log file and a version exchange; exit status 0 only when nothing\n"
     "      failed; --per-user also checks the calling account's registrations when run as root\n"
     "      or elevated; --json prints one JSON document",
     DiagnoseCommand,
     {"--origin", "--extension-id", "--dir", "--helper"},
     {"--origin", "--extension-id", "--browser", "--dir", "--helper"}},
    {"config", "config generate --out PATH|- [--company-id X] [--site-id X] [--machine-id X]\n"
               "          [--host-id X] [--user-id X] [--asset-id X] [--force]\n"
               "      write a configuration file (a fresh machine identifier unless given)",
     ConfigCommand,
     {"--out", "--company-id", "--site-id", "--machine-id", "--host-id", "--user-id", "--asset-id"},
     {"--out", "--company-id", "--site-id", "--machine-id", "--host-id", "--user-id", "--asset-id"}},
    {"query", "query <name> [--message-id ID] [--helper PATH]\n"
              "      ask the helper one query; the reply's JSON goes to standard output, the helper's\n"
              "      exit status and standard error to standard error; exits with the helper's status",
     QueryCommand,
     {"--message-id", "--helper"},
     {"--message-id", "--helper"}},
};

std::string UsageText() {
  std::string text = "usage: tolvane-admin <command> [options]\n       tolvane-admin --version\n\ncommands:\n";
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
  if (argv[1] == "--help" || argv[1] == "-h" || argv[1] == "help") {
    Print(Out(), UsageText());
    return 0;
  }
  if (argv[1] == "--version") {
    Print(Out(), std::string("tolvane-admin ") + TOLVANE_APP_VERSION + "\n");
    return 0;
  }
  for (const Command& c : kCommands) {
    if (argv[1] != c.name) continue;
    const std::vector<std::string> args(argv.begin() + 2, argv.end());
    if (WantsHelp(args, c.valued)) {
      Print(Out(), std::string("usage: tolvane-admin ") + c.synopsis + "\n");
      return 0;
    }
    std::string err;
    if (!CheckSingleValued(args, c.single, c.valued, &err)) return Usage(err);
    return c.run(args);
  }
  return Usage("unknown command " + argv[1]);
}

}  // namespace tolvane::admin

int main(int argc, char** argv) { return tolvane::admin::Main(tolvane::os::Arguments(argc, argv)); }
