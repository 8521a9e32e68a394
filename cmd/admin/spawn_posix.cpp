#include "cmd/admin/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace tolvane::admin {

namespace {

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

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
  int in[2], out[2], errp[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) {
    *err = std::string("pipe: ") + strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (o.output_path.empty()) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, o.output_path.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a timeout ends everything it started;
  // default signal handling, whatever ours is.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = BuildEnv(o);
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = o.argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A program already opened is started through its descriptor: the
  // kernel takes /proc/self/fd/N to the very file that was judged, as
  // fexecve does, so no name is looked up between judging and starting.
  // A script's descriptor stays open across the exec (dup2 onto itself
  // clears close-on-exec in the child only), since its interpreter reads it
  // by that name.
  std::string exec_path = o.argv[0];
  if (o.program >= 0) {
    const int pfd = static_cast<int>(o.program);
    exec_path = "/proc/self/fd/" + std::to_string(pfd);
    if (o.program_is_script) posix_spawn_file_actions_adddup2(&fa, pfd, pfd);
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exec_path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  close(errp[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(errp[0]);
    *err = "spawn " + o.argv[0] + ": " + strerror(rc);
    return false;
  }

  int fin = in[1], fout = out[0], ferr = errp[0];
  struct stat in_st {};
  fstat(fin, &in_st);
  fcntl(fin, F_SETFL, O_NONBLOCK);
  if (o.close_output_early || !o.output_path.empty()) CloseFd(&fout);
  if (o.close_error_early) CloseFd(&ferr);
  size_t written = 0;
  if (o.input.empty() && o.close_input) CloseFd(&fin);

  const long long start = NowMs();
  long long signalled_at = -1;
  bool exited = false;
  int wstatus = 0;
  signal(SIGPIPE, SIG_IGN);
  long long drain_until = 0;
  while (true) {
    if (!exited) {
      pid_t w = waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) {
        exited = true;
        // Something it started may still hold the pipes open: take what
        // is there, but do not wait for that.
        drain_until = NowMs() + 500;
      }
    }
    if (exited && ((fout < 0 && ferr < 0) || NowMs() > drain_until)) break;
    long long now = NowMs();
    if (!exited && now - start > o.timeout_ms && o.timeout_signal > 0 && !r->timed_out) {
      r->timed_out = true;
      kill(pid, o.timeout_signal);
    }
    if (!exited && now - start > o.timeout_ms + (o.timeout_signal > 0 ? 30000 : 0)) {
      r->timed_out = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      exited = true;
      CloseFd(&fout);
      CloseFd(&ferr);
      break;
    }
    if (o.signal_when_waiting && !exited) {
      if (signalled_at < 0 ? BlockedReading(pid, in_st.st_ino) : now - signalled_at >= 1000) {
        if (o.close_input_when_waiting) CloseFd(&fin);
        kill(pid, o.signal);
        signalled_at = now;
      }
    }
    struct pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (fin >= 0 && written < o.input.size()) {
      idx_in = n;
      fds[n++] = {fin, POLLOUT, 0};
    }
    if (fout >= 0) {
      idx_out = n;
      fds[n++] = {fout, POLLIN, 0};
    }
    if (ferr >= 0) {
      idx_err = n;
      fds[n++] = {ferr, POLLIN, 0};
    }
    poll(fds, n, 10);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(fin, o.input.data() + written, o.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN) written = o.input.size();  // reader gone
      if (written == o.input.size() && o.close_input) CloseFd(&fin);
    }
    char buf[65536];
    if (idx_out >= 0 && (fds[idx_out].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t k = read(fout, buf, sizeof buf);
      if (k > 0) r->out.append(buf, static_cast<size_t>(k));
      else CloseFd(&fout);
    }
    if (idx_err >= 0 && (fds[idx_err].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t k = read(ferr, buf, sizeof buf);
      if (k > 0) r->err.append(buf, static_cast<size_t>(k));
      else CloseFd(&ferr);
    }
  }
  CloseFd(&fin);
  CloseFd(&fout);
  CloseFd(&ferr);
  // Anything the program left behind in its group goes with it.
  kill(-pid, SIGKILL);
  if (WIFEXITED(wstatus)) r->status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r->term_signal = WTERMSIG(wstatus);
  return true;
}

}  // namespace tolvane::admin
