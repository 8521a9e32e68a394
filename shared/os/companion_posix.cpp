#include "shared/os/companion.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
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
  std::string dir;
  if (!RunningProgramDir(&dir, err)) return false;
  *path = (dir == "/" ? "" : dir) + "/" + name;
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
  // Opened once and judged on what was opened (root's or ours, nobody
  // else's to change, nor any directory above it), then started from that
  // descriptor: a name swapped meanwhile changes nothing.
  std::string why;
  File program = OpenProgram(path, &why);
  if (!program.valid()) {
    ::close(out[0]);
    ::close(out[1]);
    *err = name + ": cannot start " + why;
    return false;
  }
  const int pfd = static_cast<int>(program.handle());
  const bool script = IsScript(program);
  std::vector<std::string> words;
  words.push_back(name);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  // Everything the child needs is made before the fork: after it, only
  // system calls.
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int report[2];
  if (null_in < 0 || null_out < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    *err = name + ": cannot start " + path + ": " + ErrorText(errno);
    for (int fd : {null_in, null_out, out[0], out[1]}) if (fd >= 0) ::close(fd);
    return false;
  }
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(null_in, 0);
    ::dup2(out[1], 1);
    ::dup2(null_out, 2);
    // Nothing of ours beyond the three streams reaches the companion.
    if (::syscall(__NR_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
      for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (script) ::fcntl(pfd, F_SETFD, 0);
    struct sigaction dfl;
    ::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::fexecve(pfd, argv.data(), envp);
    const int e = errno;
    ssize_t ignored = ::write(report[1], &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::close(null_in);
  ::close(null_out);
  ::close(out[1]);
  ::close(report[1]);
  program = File();
  if (pid < 0) {
    ::close(out[0]);
    ::close(report[0]);
    *err = name + ": cannot start " + path + ": " + ErrorText(fork_errno);
    return false;
  }
  // The report pipe closes at a successful exec; a failed one writes errno.
  int exec_errno = 0;
  ssize_t got_report;
  do {
    got_report = ::read(report[0], &exec_errno, sizeof exec_errno);
  } while (got_report < 0 && errno == EINTR);
  ::close(report[0]);
  if (got_report == static_cast<ssize_t>(sizeof exec_errno)) {
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *err = name + ": cannot start " + path + ": " + ErrorText(exec_errno);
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
