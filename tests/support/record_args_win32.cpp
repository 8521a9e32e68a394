// Stands in for a program a fix line starts (icacls, reg) when a test runs
// the line through cmd.exe: adds the arguments it was given, as the C
// runtime splits its command line, to args.txt in its current directory,
// each followed by a NUL and the run by a newline, so that the test can
// compare them with the words the line was built from.
#include <fstream>
#include <string>
#include <vector>

#include "shared/os/os.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = tolvane::os::Arguments(argc, argv);
  std::ofstream out("args.txt", std::ios::binary | std::ios::app);
  for (size_t i = 1; i < args.size(); ++i) out << args[i] << '\0';
  out << '\n';
  out.close();
  return out ? 0 : 1;
}
