// Times whole processes the way a browser starts a native-messaging host:
// posix_spawn with the request on a pipe, standard output and standard
// error to /dev/null, then wait4 for the status and the peak memory.
//
//   spawnloop [--runs N] [--warmup N] --case NAME INPUT PROGRAM [ARGS...]
//             [--case ...]
//
// The cases run interleaved (one run of each, N times over), so that a
// slow patch of the machine hits them alike. Per case it prints the median,
// the 10th and 90th percentiles and the peak resident set, and the median's
// ratio to the first case's; also the mean user and system CPU time and the
// mean number of page faults (minor ones: pages mapped, none read from disk).
//
// INPUT is a file whose bytes reach the program's standard input through a
// pipe; up to a pipe's capacity they are in the pipe before the program
// starts, a longer input is written while it runs (so that a throughput
// figure includes the pipe, as a browser's would).
//
// The peak resident set comes from wait4. Linux carries the spawning
// process's own peak into the child's figure at exec, so this program
// keeps itself small (it is linked statically and allocates little): its
// floor shows as the minimal responder's figure.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Case {
  std::string name;
  std::string input;
  std::vector<char*> argv;
  std::vector<double> ms;
  long max_rss_kib = 0;
  double user_ms = 0, sys_ms = 0;  // summed over the recorded runs
  long faults = 0;                 // likewise
  int failures = 0;
  int last_status = 0;
  off_t input_size = 0;
};

constexpr size_t kPrefill = 60 * 1024;  // below the default pipe capacity

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool CopyInto(int from, int to) {
  static char buf[1 << 16];
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return false;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(to, buf + off, static_cast<size_t>(n - off));
      if (w < 0) return errno == EPIPE;  // the program stopped reading: its business
      off += w;
    }
  }
}

// One run; returns false when the program could not be started.
bool RunOnce(Case& c, int devnull, bool record) {
  int in = open(c.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::fprintf(stderr, "spawnloop: %s: %s\n", c.input.c_str(), std::strerror(errno));
    return false;
  }
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  const bool prefill = c.input_size <= static_cast<off_t>(kPrefill);
  const double start = NowMs();
  if (prefill) {
    CopyInto(in, p[1]);
    close(p[1]);
    p[1] = -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[0], 0);
  posix_spawn_file_actions_adddup2(&fa, devnull, 1);
  posix_spawn_file_actions_adddup2(&fa, devnull, 2);
  pid_t pid;
  int rc = posix_spawn(&pid, c.argv[0], &fa, nullptr, c.argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(p[0]);
  if (rc != 0) {
    std::fprintf(stderr, "spawnloop: %s: %s\n", c.argv[0], std::strerror(rc));
    close(in);
    if (p[1] >= 0) close(p[1]);
    return false;
  }
  if (!prefill) {
    CopyInto(in, p[1]);
    close(p[1]);
  }
  close(in);
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  const double elapsed = NowMs() - start;
  if (!record) return true;
  c.ms.push_back(elapsed);
  c.max_rss_kib = std::max(c.max_rss_kib, ru.ru_maxrss);
  c.user_ms += ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3;
  c.sys_ms += ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
  c.faults += ru.ru_minflt + ru.ru_majflt;
  c.last_status = status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++c.failures;
  return true;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

int Usage() {
  std::fprintf(stderr,
               "usage: spawnloop [--runs N] [--warmup N] --case NAME INPUT PROGRAM [ARGS...] [--case ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int runs = 1000, warmup = 20;
  std::vector<Case> cases;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--warmup") && i + 1 < argc) {
      warmup = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--case") && i + 3 < argc) {
      Case c;
      c.name = argv[++i];
      c.input = argv[++i];
      while (i + 1 < argc && std::strcmp(argv[i + 1], "--case") != 0) c.argv.push_back(argv[++i]);
      c.argv.push_back(nullptr);
      struct stat st;
      if (stat(c.input.c_str(), &st) != 0) {
        std::fprintf(stderr, "spawnloop: %s: %s\n", c.input.c_str(), std::strerror(errno));
        return 2;
      }
      c.input_size = st.st_size;
      cases.push_back(std::move(c));
    } else {
      return Usage();
    }
  }
  if (cases.empty() || runs < 1) return Usage();
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (Case& c : cases) c.ms.reserve(static_cast<size_t>(runs));
  for (int r = 0; r < warmup + runs; ++r) {
    for (Case& c : cases) {
      if (!RunOnce(c, devnull, r >= warmup)) return 1;
    }
  }
  const double base = Percentile(cases[0].ms, 0.5);
  std::printf("%-30s %9s %9s %9s %8s %8s %9s %7s %7s\n", "case", "median ms", "p10 ms", "p90 ms", "user ms", "sys ms",
              "peak KiB", "ratio", "faults");
  int status = 0;
  for (const Case& c : cases) {
    const double median = Percentile(c.ms, 0.5);
    const double n = static_cast<double>(c.ms.size());
    std::printf("%-30s %9.3f %9.3f %9.3f %8.3f %8.3f %9ld %6.2fx %7.1f", c.name.c_str(), median, Percentile(c.ms, 0.1),
                Percentile(c.ms, 0.9), c.user_ms / n, c.sys_ms / n, c.max_rss_kib, median / base,
                static_cast<double>(c.faults) / n);
    if (c.input_size > (1 << 20)) std::printf("  %.2f GB/s", static_cast<double>(c.input_size) / median / 1e6);
    if (c.failures) {
      std::printf("  %d runs failed (last wait status 0x%x)", c.failures, c.last_status);
      status = 1;
    }
    std::printf("\n");
  }
  return status;
}
