#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include "tests/servers/testservers.h"

extern char** environ;

namespace tolvane::testservers {
namespace {

// Starts the script with a pipe on each of standard input and output. The
// write end of its standard input stays open, unshared, for the life of this
// process: when the process ends, however it ends, the script sees end of
// file and goes too.
bool Start(Servers* s, std::string* err) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    *err = "pipe failed";
    return false;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {TOLVANE_TEST_PYTHON, TOLVANE_TEST_SERVER_SCRIPT, "serve", nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    *err = std::string("cannot start ") + argv[0];
    return false;
  }
  std::string line;
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (::poll(&p, 1, 30000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (!Parse(line, s)) {
    *err = "the test servers did not report their ports: \"" + line + "\"";
    return false;
  }
  return true;
}

}  // namespace

bool Get(Servers* servers, std::string* err) {
  static Servers started;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [] { Start(&started, &error); });
  *servers = started;
  *err = error;
  return error.empty();
}

void SetEnv(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

bool UnderWine() { return false; }

bool HttpStackLoaded() { return ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr; }

std::string FetchProgram() { return TOLVANE_TEST_FETCH_PROGRAM; }

}  // namespace tolvane::testservers
