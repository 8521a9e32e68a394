#include "shared/os/companion.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "shared/os/os.h"

namespace tolvane::os {
namespace {

long long NowMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// How an ended child ended; "" for status 0.
std::string Describe(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with status " + std::to_string(status);
}

// Waits for the child until `end_ms` (it has closed its output, so it is
// about to end), kills it past that, and says how it ended.
std::string Reap(pid_t pid, long long end_ms, bool* late) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, NowMs() < end_ms ? WNOHANG : 0);
    if (got == pid) return Describe(status);
    if (got < 0 && errno != EINTR) return "waitpid: " + ErrorText(errno);
    if (got == 0 && NowMs() >= end_ms) {
      *late = true;
      ::kill(pid, SIGKILL);
      continue;
    }
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

bool BesideExecutable(const std::string& name, std::string* path, std::string* err) {
  std::string self;
  if (!ExecutablePath(&self, err)) return false;
  const size_t slash = self.rfind('/');
  *path = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
  return true;
}

bool RunCompanion(const std::string& path, const std::vector<std::string>& args, size_t max_output,
                  int deadline_ms, std::string* output, std::string* err) {
  output->clear();
  const std::string name = path.substr(path.rfind('/') + 1);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *err = "pipe: " + ErrorText(errno);
    return false;
  }
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors of ours that lack close-on-exec stay here.
  ::posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> words;
  words.push_back(name);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp);
  ::posix_spawn_file_actions_destroy(&fa);
  ::posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    *err = name + ": cannot start " + path + ": " + ErrorText(rc);
    return false;
  }

  const long long end = NowMs() + deadline_ms;
  std::string failure;
  char buf[16384];
  for (;;) {
    const long long left = end - NowMs();
    if (left <= 0) {
      failure = "no answer within " + std::to_string(deadline_ms) + " ms";
      break;
    }
    struct pollfd p = {out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      failure = "poll: " + ErrorText(errno);
      break;
    }
    if (ready == 0) continue;
    const ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = "read: " + ErrorText(errno);
      break;
    }
    if (got == 0) break;
    if (static_cast<size_t>(got) > max_output - output->size()) {
      failure = "answer longer than " + std::to_string(max_output) + " bytes";
      break;
    }
    output->append(buf, static_cast<size_t>(got));
  }
  ::close(out[0]);
  if (!failure.empty()) ::kill(pid, SIGKILL);
  bool late = false;
  const std::string ended = Reap(pid, end, &late);
  if (failure.empty()) failure = late ? "no answer within " + std::to_string(deadline_ms) + " ms" : ended;
  if (!failure.empty()) {
    output->clear();
    *err = name + ": " + failure;
    return false;
  }
  return true;
}

}  // namespace tolvane::os
