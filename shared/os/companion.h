// Running a companion program that ships beside the running one (POSIX
// builds only: the static helper leaves HTTPS and the system's account
// databases to tolvane-helper-fetch, see cmd/fetch).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane::os {

// The full path of `name` in the directory of the running program file.
bool BesideExecutable(const std::string& name, std::string* path, std::string* err);

// Runs the program at `path` with the words `args` after its own name and
// waits for it. The program gets an empty environment, /dev/null as standard
// input and error, no other open descriptor, and default signal handling.
// Its standard output is collected into `output`.
//
// Fails with `err` when the program cannot be started, writes more than
// `max_output` bytes, does not end within `deadline_ms` (it is then killed),
// or ends other than with status 0.
bool RunCompanion(const std::string& path, const std::vector<std::string>& args, size_t max_output,
                  int deadline_ms, std::string* output, std::string* err);

}  // namespace tolvane::os
