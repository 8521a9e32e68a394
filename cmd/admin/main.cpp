// tolvane-admin: the administrator's companion to the helper. Each
// subcommand is one row of the table below.
#include <string>
#include <vector>

#include "cmd/admin/command_line.h"
#include "cmd/admin/commands.h"
#include "cmd/admin/output.h"
#include "internal/browsers/browser.h"
#include "shared/os/os.h"

namespace tolvane::admin {
namespace {

using browsers::BrowserNames;

struct Command {
  const char* name;
  // What `tolvane-admin <name> --help` prints after "usage: tolvane-admin ":
  // the usage, naming every option the command takes (continuation lines
  // indented by 10 spaces), then what the command and its options do (lines
  // indented by 6). tests/docs/options_test.py reads the options from the
  // usage and holds the man page to the same list.
  // "<shared>" stands for the browsers that read one registration with
  // another (browsers::SharedRegistrationNames).
  const char* synopsis;
  int (*run)(const std::vector<std::string>& args);
  std::vector<std::string> single;  // options that take one value and may be given once
  std::vector<std::string> valued;  // every option that takes a value
};

const Command kCommands[] = {
    {"install",
     "install [--origin chrome-extension://ID/|ID]... [--extension-id ID]... [--remove-origin ORIGIN|ID]...\n"
     "          [--remove-extension ID]... [--browser NAME]... [--system] [--dir DIR] [--helper PATH]\n"
     "          [--replace] [--force] [--json]\n"
     "      register the helper as native-messaging host com.tolvane.helper with the Chromium family\n"
     "      (--origin; a bare extension ID stands for its origin) and firefox (--extension-id); per\n"
     "      user unless --system, and then only with the browsers\n"
     "      this account has (their profile directory or program is there) unless --browser names\n"
     "      them; --dir only writes the manifest into DIR (a browser started with --user-data-dir=D\n"
     "      reads D/NativeMessagingHosts); --helper registers another helper than the one beside\n"
     "      tolvane-admin. A manifest of ours keeps the callers it allows and gains the new ones;\n"
     "      --replace allows only the callers given (the report names who lost access);\n"
     "      --remove-origin and --remove-extension take callers away, and a manifest left allowing\n"
     "      no one is removed. --force replaces a file that is not a manifest of ours, and registers\n"
     "      a helper that other accounts could change (without running it) or that a browser cannot\n"
     "      start its way. (--system --installer is the Windows installer's own action: the callers\n"
     "      come from its saved values.) --json prints the steps as one JSON document, each with\n"
     "      whether it changed something, and \"changed\" for the whole run",
     InstallCommand,
     {"--dir", "--helper"},
     {"--origin", "--extension-id", "--remove-origin", "--remove-extension", "--browser", "--dir", "--helper"}},
    {"uninstall", "uninstall [--browser NAME]... [--family chromium|firefox] [--system] [--dir DIR] [--helper PATH]\n"
                  "          [--json]\n"
                  "      remove what install wrote, and nothing else: the registrations (per user unless\n"
                  "      --system, or the manifest in DIR), the manifests no registration names any more\n"
                  "      (on Windows they lie beside the helper, which --helper names) and the directories\n"
                  "      install made for them once empty; a registration that other browsers read too\n"
                  "      (<shared>) goes only when --browser names them all;\n"
                  "      --family names every browser of the Chromium family, or firefox; --json prints the\n"
                  "      steps as install --json does (with --system, each other account's registration left\n"
                  "      names that account in \"account\")",
     UninstallCommand,
     {"--dir", "--helper"},
     {"--browser", "--family", "--dir", "--helper"}},
    {"diagnose",
     "diagnose [--origin chrome-extension://ID/] [--extension-id ID] [--browser NAME]... [--dir DIR]\n"
     "          [--helper PATH] [--per-user] [--all-users] [--network] [--json | --quiet | --verbose]\n"
     "          [--fix-script FILE]\n"
     "      check what each browser needs to reach the helper: policies, registrations, manifests,\n"
     "      the configuration, the log file and a version exchange; each failure with the command\n"
     "      that fixes it; exit status 0 only when nothing failed; --origin and --extension-id name\n"
     "      the caller whose access is checked; --dir checks the manifest in DIR instead of the\n"
     "      registrations; --helper names the helper whose configuration is checked; --per-user\n"
     "      also checks the calling account's registrations when run as root or elevated;\n"
     "      --all-users checks every other account's per-user registrations as that account's\n"
     "      browser reads them, without running them (done anyway as root or elevated); --json\n"
     "      prints one JSON document (each check with a stable id, the tool's and the helper's\n"
     "      versions); --quiet one line that counts every failure; failures come first, those of\n"
     "      other accounts that read the same as one line with their count and names, and other\n"
     "      accounts' lines that passed only with --verbose; --fix-script writes the fix of every\n"
     "      failure to FILE as a script to read and run; --network also asks the helper \"ipInfo\" once and\n"
     "      reports whether \"internetIp\" came back, or the helper's error (it talks to the\n"
     "      IP-echo service, so never by default); on Linux, snap and Flatpak browsers are named\n"
     "      with whether they can start the host",
     DiagnoseCommand,
     {"--origin", "--extension-id", "--dir", "--helper", "--fix-script"},
     {"--origin", "--extension-id", "--browser", "--dir", "--helper", "--fix-script"}},
    {"config", "config generate --out PATH|- --company-id X --site-id X [--from FILE] [--machine-id UUID]\n"
               "          [--host-id X] [--user-id X] [--asset-id X] [--force] [--keep-machine-id] [--json]\n"
               "      write a configuration file (--out - prints it instead); the company and site are\n"
               "      required; --from starts from the values of the configuration FILE, which the other\n"
               "      options change (its company and site then count as given); the machine identifier\n"
               "      is a fresh random UUID unless --machine-id or FILE gives one; --host-id, --user-id\n"
               "      and --asset-id pin those facts (even as \"\"); no value may hold a control\n"
               "      character; an existing file is replaced only with --force, except that one already\n"
               "      holding these values is left as it is (\"unchanged\", status 0; without --machine-id\n"
               "      its identifier counts as given, unless --force alone asks for a fresh one);\n"
               "      --keep-machine-id: a file replaced keeps its own identifier; --json prints the\n"
               "      outcome as one JSON document (\"changed\", the path, the machineId)\n"
               "  config has-machine-id FILE\n"
               "      say whether the configuration FILE holds a machine identifier, under any spelling\n"
               "      of the key the helper accepts: status 0 when it does, 1 when not, 2 when it cannot\n"
               "      be read or does not parse",
     ConfigCommand,
     {"--out", "--company-id", "--site-id", "--from", "--machine-id", "--host-id", "--user-id", "--asset-id"},
     {"--out", "--company-id", "--site-id", "--from", "--machine-id", "--host-id", "--user-id", "--asset-id"}},
    {"query", "query <name> [--message-id ID] [--helper PATH]\n"
              "      ask the helper one query (version, ipInfo, assetInfo, registrationInfo) with the\n"
              "      message id ID (default 1); the reply's JSON goes to standard output, the helper's\n"
              "      exit status and standard error to standard error, and what it wrote instead of a\n"
              "      reply is shown as its text; exits with the helper's status; --helper asks another\n"
              "      helper than the one beside tolvane-admin",
     QueryCommand,
     {"--message-id", "--helper"},
     {"--message-id", "--helper"}},
};

std::string Synopsis(const Command& c) {
  std::string text = c.synopsis;
  if (const size_t at = text.find("<shared>"); at != std::string::npos) {
    text.replace(at, 8, browsers::SharedRegistrationNames());
  }
  return text;
}

std::string UsageText() {
  std::string text = "usage: tolvane-admin <command> [options]\n       tolvane-admin --version\n\ncommands:\n";
  for (const Command& c : kCommands) text += "  " + Synopsis(c) + "\n";
  text += "\nbrowsers (--browser NAME): " + BrowserNames() + "\n";
  text += "\nEvery command takes --help (or -h) for its own usage; man tolvane-admin describes each option.\n";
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
      std::string usage = "usage: tolvane-admin " + Synopsis(c) + "\n";
      if (usage.find("--browser NAME") != std::string::npos) usage += "      browsers: " + BrowserNames() + "\n";
      Print(Out(), usage);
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
