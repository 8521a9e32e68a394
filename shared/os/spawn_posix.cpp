#include "shared/os/spawn.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "shared/os/spawn_posix.h"

extern char** environ;

namespace tolvane::os {

namespace {

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// posix_spawn_file_actions_addchdir_np came with glibc 2.29, and the
// programs also run on older C libraries: it is looked up when first needed.
using AddChdir = int (*)(posix_spawn_file_actions_t*, const char*);
AddChdir FindAddChdir() {
  static const AddChdir add_chdir =
      reinterpret_cast<AddChdir>(::dlsym(RTLD_DEFAULT, "posix_spawn_file_actions_addchdir_np"));
  return add_chdir;
}

// Runs `start`, which starts a program with posix_spawn, so that the program
// starts in `cwd` (ours when empty). Without the file action for it, this
// process enters `cwd` for the moment of the spawn and comes back to where it
// was by descriptor; spawns take turns for that, and our own paths are
// absolute or relative to a descriptor, never to the working directory.
bool StartIn(const std::string& cwd, const std::function<bool(AddChdir)>& start, std::string* err) {
  if (cwd.empty() || FindAddChdir() != nullptr) return start(FindAddChdir());
  static std::mutex turns;
  std::lock_guard<std::mutex> lock(turns);
  const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (back < 0 || ::chdir(cwd.c_str()) != 0) {
    *err = "cannot start a program in " + cwd + ": " + strerror(errno);
    if (back >= 0) close(back);
    return false;
  }
  const bool started = start(nullptr);
  if (::fchdir(back) != 0) std::abort();  // the directory we were in is open: nothing to recover to
  close(back);
  return started;
}

}  // namespace

bool Start(const std::string& path, const std::vector<std::string>& argv, char* const* envp,
           const std::function<void(posix_spawn_file_actions_t*)>& actions, Child* child, std::string* err) {
  int in[2], out[2], errp[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) {
    *err = std::string("pipe: ") + strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  actions(&fa);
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

  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argp.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  close(errp[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(errp[0]);
    *err = "spawn " + argv[0] + ": " + strerror(rc);
    return false;
  }
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  *child = Child{.pid = pid, .in = in[1], .out = out[0], .err = errp[0]};
  return true;
}

void Communicate(Child* c, const std::string& input, RunResult* r,
                 const std::function<bool(long long elapsed_ms)>& go_on) {
  size_t written = 0;
  if (input.empty()) CloseFd(&c->in);
  const long long start = NowMs();
  bool exited = false;
  int wstatus = 0;
  signal(SIGPIPE, SIG_IGN);
  long long drain_until = 0;
  while (true) {
    if (!exited) {
      pid_t w = waitpid(c->pid, &wstatus, WNOHANG);
      if (w == c->pid) {
        exited = true;
        // Something it started may still hold the pipes open: take what
        // is there, but do not wait for that.
        drain_until = NowMs() + 500;
      }
    }
    if (exited && ((c->out < 0 && c->err < 0) || NowMs() > drain_until)) break;
    if (!exited && !go_on(NowMs() - start)) {
      kill(-c->pid, SIGKILL);
      kill(c->pid, SIGKILL);
      waitpid(c->pid, &wstatus, 0);
      break;
    }
    struct pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (c->in >= 0 && written < input.size()) {
      idx_in = n;
      fds[n++] = {c->in, POLLOUT, 0};
    }
    if (c->out >= 0) {
      idx_out = n;
      fds[n++] = {c->out, POLLIN, 0};
    }
    if (c->err >= 0) {
      idx_err = n;
      fds[n++] = {c->err, POLLIN, 0};
    }
    poll(fds, n, 10);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(c->in, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN) written = input.size();  // reader gone
      if (written == input.size()) CloseFd(&c->in);
    }
    char buf[65536];
    if (idx_out >= 0 && (fds[idx_out].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t k = read(c->out, buf, sizeof buf);
      if (k > 0) r->out.append(buf, static_cast<size_t>(k));
      else CloseFd(&c->out);
    }
    if (idx_err >= 0 && (fds[idx_err].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t k = read(c->err, buf, sizeof buf);
      if (k > 0) r->err.append(buf, static_cast<size_t>(k));
      else CloseFd(&c->err);
    }
  }
  CloseFd(&c->in);
  CloseFd(&c->out);
  CloseFd(&c->err);
  // Anything the program left behind in its group goes with it.
  kill(-c->pid, SIGKILL);
  if (WIFEXITED(wstatus)) r->status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r->term_signal = WTERMSIG(wstatus);
}

bool Run(const RunOptions& o, RunResult* r, std::string* err) {
  // A program already opened is started through its descriptor: the
  // kernel takes /proc/self/fd/N to the very file that was judged, as
  // fexecve does, so no name is looked up between judging and starting.
  // A script's descriptor stays open across the exec (dup2 onto itself
  // clears close-on-exec in the child only), since its interpreter reads it
  // by that name.
  std::string path = o.argv[0];
  const int program = static_cast<int>(o.program);
  if (program >= 0) path = "/proc/self/fd/" + std::to_string(program);
  Child child;
  const bool started = StartIn(
      o.cwd,
      [&](AddChdir add_chdir) {
        return Start(
            path, o.argv, environ,
            [&](posix_spawn_file_actions_t* fa) {
              if (add_chdir != nullptr && !o.cwd.empty()) add_chdir(fa, o.cwd.c_str());
              if (program >= 0 && o.program_is_script) posix_spawn_file_actions_adddup2(fa, program, program);
            },
            &child, err);
      },
      err);
  if (!started) return false;
  Communicate(&child, o.input, r, [&](long long elapsed_ms) {
    if (elapsed_ms <= o.timeout_ms) return true;
    r->timed_out = true;
    return false;
  });
  return true;
}

struct Started::State {
  Child child;
  bool ended = false;
  int status = -1;
  ~State() {
    for (int* fd : {&child.in, &child.out, &child.err}) CloseFd(fd);
    if (child.pid > 0) {
      kill(-child.pid, SIGKILL);
      if (!ended) waitpid(child.pid, nullptr, 0);
    }
  }
};

Started::Started() : s_(std::make_unique<State>()) {}
Started::Started(Started&& other) noexcept = default;
Started& Started::operator=(Started&& other) noexcept = default;
Started::~Started() = default;

bool Started::Write(std::string_view data, std::string* err) {
  while (!data.empty()) {
    const ssize_t n = s_->child.in < 0 ? -1 : write(s_->child.in, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = s_->child.in < 0 ? "standard input is closed" : strerror(errno);
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Started::Read(bool error, char* buf, size_t n, size_t* got, std::string* err) {
  *got = 0;
  const int fd = error ? s_->child.err : s_->child.out;
  if (fd < 0) return true;
  ssize_t k;
  do k = read(fd, buf, n);
  while (k < 0 && errno == EINTR);
  if (k < 0) {
    *err = strerror(errno);
    return false;
  }
  *got = static_cast<size_t>(k);
  return true;
}

bool Started::has_error() const { return s_->child.err >= 0; }
void Started::CloseInput() { CloseFd(&s_->child.in); }
void Started::CloseOutput() { CloseFd(&s_->child.out); }

bool Started::Wait(int timeout_ms, int* status) {
  const long long until = NowMs() + timeout_ms;
  while (!s_->ended) {
    int wstatus = 0;
    const pid_t w = waitpid(s_->child.pid, &wstatus, timeout_ms < 0 ? 0 : WNOHANG);
    if (w == s_->child.pid) {
      s_->ended = true;
      s_->status = WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : WEXITSTATUS(wstatus);
    } else if (w < 0 && errno != EINTR) {
      return false;
    } else if (timeout_ms >= 0) {
      if (NowMs() >= until) return false;
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  *status = s_->status;
  return true;
}

void Started::Kill() {
  if (s_->child.pid <= 0) return;
  kill(-s_->child.pid, SIGKILL);
  kill(s_->child.pid, SIGKILL);
}

int64_t Started::pid() const { return s_->child.pid; }

// Every way is the program itself with pipes: that is how the browsers
// start a host on POSIX.
bool StartAsBrowser(const RunOptions& o, Started* started, std::string* err) {
  Started fresh;
  std::string path = o.argv[0];
  const int program = static_cast<int>(o.program);
  if (program >= 0) path = "/proc/self/fd/" + std::to_string(program);
  std::string cwd = o.cwd;
  if (o.way != StartWay::Plain) {
    const size_t slash = o.argv[0].find_last_of('/');
    cwd = slash == std::string::npos ? "" : slash == 0 ? "/" : o.argv[0].substr(0, slash);
  }
  if (!StartIn(
          cwd,
          [&](AddChdir add_chdir) {
            return Start(
                path, o.argv, environ,
                [&](posix_spawn_file_actions_t* fa) {
                  if (add_chdir != nullptr && !cwd.empty()) add_chdir(fa, cwd.c_str());
                  if (program >= 0 && o.program_is_script) posix_spawn_file_actions_adddup2(fa, program, program);
                },
                &fresh.s_->child, err);
          },
          err)) {
    return false;
  }
  // Written in whole, not as Communicate writes it.
  fcntl(fresh.s_->child.in, F_SETFL, 0);
  signal(SIGPIPE, SIG_IGN);
  *started = std::move(fresh);
  return true;
}

}  // namespace tolvane::os
