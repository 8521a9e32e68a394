#include "tests/support/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shared/os/spawn_posix.h"

extern char** environ;

namespace tolvane::testing {

namespace {

std::vector<std::string> BuildEnv(const RunOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const std::string& u : o.unset_env) drop = drop || u == name;
    for (const std::string& s : o.set_env) drop = drop || s.substr(0, s.find('=')) == name;
    if (!drop) env.push_back(entry);
  }
  for (const std::string& s : o.set_env) env.push_back(s);
  return env;
}

// Whether some thread of `pid` is blocked in a read of the pipe `pipe_ino`,
// as /proc shows it: the system call a thread sleeps in, with its first
// argument, and what that descriptor is. The program under Wine reads through
// a descriptor of its own for the same pipe, so the pipe is compared, not
// the descriptor number.
bool BlockedReading(pid_t pid, ino_t pipe_ino) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
    std::ifstream in(task.path() / "syscall");
    long nr = -1;
    std::string fd_hex;
    if (!(in >> nr >> fd_hex)) continue;
    // read, pread64, readv on x86-64.
    if (nr != 0 && nr != 17 && nr != 19) continue;
    const unsigned long fd = std::strtoul(fd_hex.c_str(), nullptr, 16);
    struct stat st;
    if (stat((proc + "/fd/" + std::to_string(fd)).c_str(), &st) == 0 && S_ISFIFO(st.st_mode) &&
        st.st_ino == pipe_ino) {
      return true;
    }
  }
  return false;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

bool Run(const RunOptions& o, RunResult* r, std::string* err) {
  std::vector<std::string> env = BuildEnv(o);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  os::Child child;
  const bool started = os::Start(
      o.argv[0], o.argv, envp.data(),
      [&](posix_spawn_file_actions_t* fa) {
        // After the pipe's: the file takes standard output's place.
        if (!o.output_path.empty()) posix_spawn_file_actions_addopen(fa, 1, o.output_path.c_str(), O_WRONLY, 0);
        if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(fa, o.cwd.c_str());
      },
      &child, err);
  if (!started) return false;
  if (o.close_output_early || !o.output_path.empty()) CloseFd(&child.out);
  if (o.close_error_early) CloseFd(&child.err);
  // Communicate closes standard input once `input` is written; a second
  // descriptor for the same pipe keeps it open where the test wants it so.
  int kept_input = o.close_input ? -1 : fcntl(child.in, F_DUPFD_CLOEXEC, 0);
  struct stat in_st {};
  fstat(child.in, &in_st);

  long long signalled_at = -1;
  os::Communicate(&child, o.input, r, [&](long long elapsed_ms) {
    if (elapsed_ms > o.timeout_ms && o.timeout_signal > 0 && !r->timed_out) {
      r->timed_out = true;
      kill(child.pid, o.timeout_signal);
    }
    if (elapsed_ms > o.timeout_ms + (o.timeout_signal > 0 ? 30000 : 0)) {
      r->timed_out = true;
      return false;
    }
    if (o.signal_when_waiting &&
        (signalled_at < 0 ? BlockedReading(child.pid, in_st.st_ino) : elapsed_ms - signalled_at >= 1000)) {
      if (o.close_input_when_waiting) {
        CloseFd(&child.in);
        CloseFd(&kept_input);
      }
      kill(child.pid, o.signal);
      signalled_at = elapsed_ms;
    }
    return true;
  });
  CloseFd(&kept_input);
  return true;
}

}  // namespace tolvane::testing
