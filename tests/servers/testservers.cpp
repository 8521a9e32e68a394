#include "tests/servers/testservers.h"

#include <sstream>

namespace tolvane::testservers {

bool Parse(const std::string& line, Servers* s) {
  std::istringstream in(line);
  std::string word;
  int found = 0;
  while (in >> word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) return false;
    std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    int* port = key == "http"       ? &s->http
                : key == "https"    ? &s->https
                : key == "misnamed" ? &s->misnamed
                : key == "silent"   ? &s->silent
                : key == "closed"   ? &s->closed
                                    : nullptr;
    if (port != nullptr) {
      *port = std::stoi(value);
      ++found;
    } else if (key == "ca") {
      s->ca_file = value;
      ++found;
    }
  }
  return found == 6;
}

}  // namespace tolvane::testservers
