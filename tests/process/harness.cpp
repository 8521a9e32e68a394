#include "tests/process/harness.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "tests/wine/wine_lost.h"

namespace tolvane::testing {

Target& CurrentTarget() {
  static Target t;
  return t;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/tolvane-test-XXXXXX";
  path_ = ::mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::WinPath() const { return WinPathOf(path_); }

std::string WinPathOf(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string p = "Z:" + path;
  for (char& c : p) if (c == '/') c = '\\';
  return p;
}

std::string WayName(Way way) {
  switch (way) {
    case Way::Plain: return "plain";
    case Way::ThroughCmd: return "cmd";
    case Way::Direct: return "direct";
    case Way::Firefox: return "firefox";
  }
  return "";
}

std::vector<Way> Ways() {
  if (!CurrentTarget().windows()) return {Way::Plain};
  return {Way::Plain, Way::ThroughCmd, Way::Direct, Way::Firefox};
}

bool ErrorSeen(Way way) { return !CurrentTarget().windows() || way == Way::Plain || way == Way::Firefox; }

std::string TempDir::Write(const std::string& name, std::string_view content) const {
  std::string p = path_ + "/" + name;
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::string LengthBytes(uint32_t n) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xff);
  return s;
}

std::string Frame(std::string_view body) { return LengthBytes(static_cast<uint32_t>(body.size())) + std::string(body); }

namespace {

// Every reply a test unframes is kept, one file per distinct reply, in the
// directory TOLVANE_REPLIES names (ctest sets it): ctest reply-schema checks
// them all against extension/schema.
// One file per distinct text, in the directory `variable` names.
void Keep(const char* variable, const std::string& text) {
  const char* dir = ::getenv(variable);
  if (dir == nullptr || *dir == '\0') return;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  char name[32];
  std::snprintf(name, sizeof name, "%016zx.json", std::hash<std::string>{}(text));
  const std::string path = std::string(dir) + "/" + name;
  if (!Exists(path)) std::ofstream(path, std::ios::binary) << text;
}

void RecordReply(const std::string& body) { Keep("TOLVANE_REPLIES", body); }

void TakeTrailer(RunResult* r) {
  static constexpr std::string_view kTrailer = "start-as-browser: status ";
  if (!r->err.ends_with("\n")) return;
  const size_t start = r->err.rfind('\n', r->err.size() - 2) + 1;  // npos + 1 == 0
  const std::string_view line = std::string_view(r->err).substr(start);
  if (!line.starts_with(kTrailer)) return;
  r->status = std::atoi(std::string(line.substr(kTrailer.size())).c_str());
  r->err.resize(start);
}

}  // namespace

void RecordReport(const std::string& report) { Keep("TOLVANE_REPORTS", report); }

bool Unframe(const std::string& out, std::string* body) {
  if (out.size() < 4) return false;
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(out[i]);
  if (out.size() - 4 != n) return false;
  *body = out.substr(4);
  RecordReply(*body);
  return true;
}

RunResult RunHelper(const HelperRun& run, const TempDir& home) {
  const Target& t = CurrentTarget();
  RunOptions o;
  std::string program = run.program.empty() ? t.helper : run.program;
  const bool launched = t.windows() && run.way != Way::Plain;
  if (launched) {
    o.argv = {t.wine, t.start_as_browser, "--way", WayName(run.way)};
    if (run.close_output_early) o.argv.push_back("--close-output");
    o.argv.push_back(WinPathOf(program));
  } else if (t.windows()) {
    o.argv = {t.wine, program};
  } else {
    o.argv = t.emulator;
    o.argv.push_back(program);
    if (run.way != Way::Plain) o.cwd = program.substr(0, program.find_last_of('/'));
  }
  o.argv.insert(o.argv.end(), run.args.begin(), run.args.end());
  // Wine sets USERPROFILE itself from its prefix; HOME only matters to Linux.
  bool names_home = false;
  for (const std::string& e : run.set_env) names_home = names_home || e.rfind("HOME=", 0) == 0;
  for (const std::string& e : run.unset_env) names_home = names_home || e == "HOME";
  if (!names_home) o.set_env.push_back("HOME=" + home.path());
  o.set_env.insert(o.set_env.end(), run.set_env.begin(), run.set_env.end());
  o.unset_env = run.unset_env;
  o.input = run.input;
  o.close_input = run.close_input;
  o.close_output_early = run.close_output_early;
  o.close_error_early = run.close_error_early;
  o.output_path = run.output_path;
  o.timeout_ms = run.timeout_ms;
  o.timeout_signal = run.timeout_signal;
  o.signal_when_waiting = run.signal_when_waiting;
  o.close_input_when_waiting = run.close_input_when_waiting;
  o.signal = run.signal;
  RunResult r;
  std::string err;
  // A start that Wine lost (tests/wine/wine_lost.h) is made again, and said
  // so; any other end is the program's and is returned as it is. The
  // harness starts the program itself rather than through wine-run: the
  // tests watch and signal the very process that runs it.
  for (int attempt = 1;; ++attempt) {
    r = RunResult{};
    if (!Run(o, &r, &err)) {
      r.err = "could not start: " + err;
      r.status = -2;
      return r;
    }
    if (!t.windows()) return r;
    const WineRunEnd end{.status = r.term_signal ? -1 : r.status,
                         .term_signal = r.term_signal,
                         .out = r.out,
                         .err = r.err,
                         .out_captured = o.output_path.empty() && !o.close_output_early,
                         .err_captured = !o.close_error_early};
    const std::string why = WineLost(WineReader::kProgram, end);
    // start-as-browser's last line says that it ran to the end, and the
    // whole status (Wine hands on its low byte); it is its own, not the
    // helper's.
    if (why.empty() && launched) TakeTrailer(&r);
    if (why.empty()) return r;
    RecordWineLost(program, end, why);
    if (attempt == kWineStarts) return r;
    std::fputs(WineRestartNote(program, why, attempt + 1).c_str(), stderr);
  }
}

std::string CopyHelperTo(const TempDir& dir) {
  const std::string& helper = CurrentTarget().helper;
  std::string name = helper.substr(helper.find_last_of('/') + 1);
  std::string dest = dir.path() + "/" + name;
  std::filesystem::copy_file(helper, dest, std::filesystem::copy_options::overwrite_existing);
  // The companion the Linux helper starts for "ipInfo" and account names
  // ships beside it, and goes with it.
  const std::string companion = helper.substr(0, helper.find_last_of('/') + 1) + "tolvane-helper-fetch";
  if (!CurrentTarget().windows() && std::filesystem::exists(companion)) {
    std::filesystem::copy_file(companion, dir.path() + "/tolvane-helper-fetch",
                               std::filesystem::copy_options::overwrite_existing);
  }
  return dest;
}

std::string AdminWord() {
  if (!CurrentTarget().windows()) return "tolvane-admin";
  std::string path = "Z:" + CurrentTarget().admin;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string LogFileFor(const TempDir& home) {
  const Target& t = CurrentTarget();
  if (!t.windows()) return home.path() + "/.local/state/TolvaneZuzedo/tolvane-helper.log";
  const char* prefix = ::getenv("WINEPREFIX");
  const struct passwd* pw = ::getpwuid(::getuid());
  return std::string(prefix ? prefix : "") + "/drive_c/users/" + (pw ? pw->pw_name : "root") +
         "/AppData/Local/TolvaneZuzedo/tolvane-helper.log";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace tolvane::testing
