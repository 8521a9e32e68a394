// The two halves of the POSIX Run (spawn_posix.cpp): starting a program with
// its standard streams on pipes, and talking to it until it has ended. The
// tests' spawner (tests/support/spawn.h) is built from the same halves, with
// its own environment, file actions and watch over the running program.
// Only POSIX sources include this header.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "shared/os/spawn.h"

namespace tolvane::os {

// A started program and our ends of its standard streams (-1 once closed).
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts `argv` from the file `path` with the environment `envp`: its
// standard streams on pipes to us (ours non-blocking for its input), in a
// process group of its own, every signal at its default and none blocked.
// `actions` adds the caller's file actions, which come after those of the
// standard streams. Returns false with `err` when it could not be started.
bool Start(const std::string& path, const std::vector<std::string>& argv, char* const* envp,
           const std::function<void(posix_spawn_file_actions_t*)>& actions, Child* child, std::string* err);

// Writes `input` to the program (then closes our end of its standard input)
// and collects what it writes into `result` until it has ended, or until
// `go_on` returns false: its process group is then killed. `go_on` is asked
// about every 10 ms while the program runs, with the milliseconds since the
// call; it may close our ends of the pipes. Once the program has ended,
// what is left in the pipes is taken, for at most half a second (something
// it started may hold them open). Its process group is killed at the end
// and every descriptor of `child` closed.
void Communicate(Child* child, const std::string& input, RunResult* result,
                 const std::function<bool(long long elapsed_ms)>& go_on);

}  // namespace tolvane::os
