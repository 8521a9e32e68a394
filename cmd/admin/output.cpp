#include "cmd/admin/output.h"

namespace tolvane::admin {

platform::File& Out() {
  static platform::File f = platform::File::Stdout();
  return f;
}

platform::File& Err() {
  static platform::File f = platform::File::Stderr();
  return f;
}

void Print(platform::File& f, const std::string& text) {
  std::string ignored;
  f.WriteAll(text.data(), text.size(), &ignored);
}

int Usage(const std::string& problem) {
  Print(Err(), "tolvane-admin: " + problem + "\ntry: tolvane-admin --help\n");
  return 2;
}

}  // namespace tolvane::admin
