// tolvane-admin: the administrator's companion to the helper. Each
// subcommand is one row of the table below.
#include <string>
#include <vector>

#include "cmd/admin/output.h"
#include "cmd/admin/query.h"
#include "internal/platform/os.h"

namespace tolvane::admin {
namespace {

struct Command {
  const char* name;
  const char* synopsis;
  int (*run)(const std::vector<std::string>& args);
};

const Command kCommands[] = {
    {"query", "query <name> [--message-id ID] [--helper PATH]   ask the helper one query and show its reply",
     QueryCommand},
};

std::string UsageText() {
  std::string text = "usage: tolvane-admin <command> [options]\n\ncommands:\n";
  for (const Command& c : kCommands) text += std::string("  ") + c.synopsis + "\n";
  return text;
}

}  // namespace

int Main(const std::vector<std::string>& argv) {
  platform::InitProcess();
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

int main(int argc, char** argv) { return tolvane::admin::Main(tolvane::platform::Arguments(argc, argv)); }
