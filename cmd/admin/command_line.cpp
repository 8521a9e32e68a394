#include "cmd/admin/command_line.h"

#include <algorithm>

namespace tolvane::admin {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

bool WantsHelp(const std::vector<std::string>& args, const std::vector<std::string>& valued) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return true;
    if (Contains(valued, args[i])) ++i;
  }
  return false;
}

bool CheckSingleValued(const std::vector<std::string>& args, const std::vector<std::string>& single,
                       const std::vector<std::string>& valued, std::string* err) {
  std::vector<std::string> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (Contains(single, a)) {
      // The last of two --helper values used to win, so a second one smuggled
      // into a property could redirect every registration.
      if (Contains(seen, a)) {
        *err = a + " is given twice (it takes one value)";
        return false;
      }
      seen.push_back(a);
    }
    if (Contains(valued, a)) ++i;
  }
  return true;
}

}  // namespace tolvane::admin
