#include "shared/log/log.h"

#include <charconv>
#include <mutex>

#include "shared/os/no_destructor.h"

namespace tolvane::log {
namespace {

// `v` in decimal, zero-padded to `width` digits (v is never negative here).
void AppendPadded(std::string* out, int64_t v, int width) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  for (int n = static_cast<int>(res.ptr - buf); n < width; ++n) out->push_back('0');
  out->append(buf, res.ptr);
}

void AppendDate(std::string* out, const os::LocalTime& t, char sep) {
  AppendPadded(out, t.year, 4);
  out->push_back(sep);
  AppendPadded(out, t.month, 2);
  out->push_back(sep);
  AppendPadded(out, t.day, 2);
}

void AppendClock(std::string* out, const os::LocalTime& t) {
  AppendPadded(out, t.hour, 2);
  out->push_back(':');
  AppendPadded(out, t.minute, 2);
  out->push_back(':');
  AppendPadded(out, t.second, 2);
}

void AppendOffset(std::string* out, int minutes) {
  out->push_back(minutes < 0 ? '-' : '+');
  if (minutes < 0) minutes = -minutes;
  AppendPadded(out, minutes / 60, 2);
  AppendPadded(out, minutes % 60, 2);
}

void AppendLevel(std::string* out, Level level, LevelFormat format) {
  const char* lower;
  const char* upper;
  const char* colour;
  switch (level) {
    case Level::Debug: lower = "debug"; upper = "DEBUG"; colour = "35"; break;
    case Level::Info: lower = "info"; upper = "INFO"; colour = "34"; break;
    case Level::Warn: lower = "warn"; upper = "WARN"; colour = "33"; break;
    case Level::Error: lower = "error"; upper = "ERROR"; colour = "31"; break;
    case Level::Fatal: lower = "fatal"; upper = "FATAL"; colour = "31"; break;
    default:
      out->append("Level(");
      AppendNumber(out, static_cast<int>(level));
      out->push_back(')');
      return;
  }
  if (format == LevelFormat::Lowercase) {
    out->append(lower);
    return;
  }
  out->append("\x1b[").append(colour).append("m").append(upper).append("\x1b[0m");
}

void AppendFrame(std::string* out, std::string_view function, std::string_view file, int64_t line) {
  out->append(function).append("\n\t").append(file).push_back(':');
  AppendNumber(out, line);
}

// The trace names the forwarder and the origin from their source positions,
// which the raw addresses cannot give without debug information. The raw
// frames start after the return address into the forwarder (its own frame)
// and the origin's frame; the thread's entry frame at the far end is dropped.
std::string StackTrace(const SourceLocation& forward, const SourceLocation& origin,
                       uintptr_t return_into_forwarder) {
  std::string out;
  AppendFrame(&out, QualifiedName(forward.function_name()), forward.file_name(), forward.line());
  out.push_back('\n');
  AppendFrame(&out, QualifiedName(origin.function_name()), origin.file_name(), origin.line());
  std::vector<uintptr_t> pcs = os::CaptureStack(0);
  size_t i = 0;
  while (i < pcs.size() && pcs[i] != return_into_forwarder && pcs[i] + 1 != return_into_forwarder) ++i;
  for (size_t k = i + 2; k + 1 < pcs.size(); ++k) {
    out.append("\n").append(os::DescribeAddress(pcs[k])).append("\n\t?:0");
  }
  return out;
}

Output StandardError() {
  return Output{"stderr", os::File::Stderr()};
}

// Opens every entry; when some failed and none opened, standard error takes
// their place so that nothing logged is lost.
std::vector<Output> OpenAll(const std::vector<std::string>& entries) {
  std::vector<Output> outs;
  bool failed = false;
  for (const std::string& entry : entries) {
    Output o;
    std::string err;
    if (OpenOutput(entry, &o, &err)) {
      outs.push_back(std::move(o));
    } else {
      failed = true;
    }
  }
  if (outs.empty() && failed) outs.push_back(StandardError());
  return outs;
}

}  // namespace

class Core {
 public:
  Core(LoggerSettings settings, std::vector<Output> outputs, std::vector<Output> error_outputs)
      : settings_(std::move(settings)),
        outputs_(std::move(outputs)),
        error_outputs_(std::move(error_outputs)) {}

  bool Enabled(Level level) const {
    return level == Level::Fatal || level >= settings_.level->load(std::memory_order_relaxed);
  }

  void Log(Level level, const std::string& message, const SourceLocation& origin,
           const SourceLocation& forward, uintptr_t return_into_forwarder) {
    os::LocalTime now = os::Now();
    std::string line = Encode(level, message, origin, forward, return_into_forwarder, now);

    std::lock_guard<std::mutex> lock(mu_);
    std::string failures;
    for (Output& o : outputs_) {
      std::string err;
      if (!o.file.WriteAll(line.data(), line.size(), &err)) {
        if (!failures.empty()) failures.append("; ");
        failures.append(o.name).append(": ").append(err);
      }
    }
    if (level == Level::Fatal) SyncLocked();
    if (!failures.empty()) {
      std::string report = FormatReportTime(now);
      report.append(" write error: ").append(failures).push_back('\n');
      for (Output& o : error_outputs_) {
        std::string ignored;
        if (o.file.WriteAll(report.data(), report.size(), &ignored)) o.file.Sync(&ignored);
      }
    }
  }

  void Sync() {
    std::lock_guard<std::mutex> lock(mu_);
    SyncLocked();
  }

 private:
  void SyncLocked() {
    for (Output& o : outputs_) {
      std::string ignored;
      o.file.Sync(&ignored);
    }
  }

  std::string Encode(Level level, const std::string& message, const SourceLocation& origin,
                     const SourceLocation& forward, uintptr_t return_into_forwarder,
                     const os::LocalTime& now) const {
    const LoggerSettings& s = settings_;
    const std::string_view sep = s.separator.empty() ? std::string_view("\t") : s.separator;
    std::string line;
    line.reserve(64 + message.size());
    auto column = [&] {
      if (!line.empty()) line.append(sep);
    };
    if (!s.time_key.empty()) {
      column();
      line.append(FormatTime(now));
    }
    if (!s.level_key.empty()) {
      column();
      AppendLevel(&line, level, s.level_format);
    }
    if (!s.disable_caller && !s.caller_key.empty()) {
      column();
      line.append(CallerColumn(forward.file_name(), forward.line()));
      if (!s.function_key.empty()) {
        column();
        line.append(forward.function_name());
      }
    }
    if (!s.message_key.empty()) {
      column();
      line.append(message);
    }
    Level stack_from = s.development ? Level::Warn : Level::Error;
    if (!s.disable_stacktrace && !s.stacktrace_key.empty() && level >= stack_from) {
      line.push_back('\n');
      line.append(StackTrace(forward, origin, return_into_forwarder));
    }
    line.append(s.line_ending);
    return line;
  }

  const LoggerSettings settings_;
  std::mutex mu_;
  std::vector<Output> outputs_;
  std::vector<Output> error_outputs_;
};

bool OpenOutput(const std::string& entry, Output* out, std::string* err) {
  if (entry == "stdout") {
    *out = Output{entry, os::File::Stdout()};
    return true;
  }
  if (entry == "stderr") {
    *out = Output{entry, os::File::Stderr()};
    return true;
  }
  os::File f = os::OpenLogForAppend(entry, kLogFileLimit, err);
  if (!f.valid()) return false;
  *out = Output{entry, std::move(f)};
  return true;
}

Logger::Logger() = default;
Logger::~Logger() = default;

LoggerOptions WithDefaultFormatter() {
  return [](Logger& l) { l.settings().level_format = LevelFormat::CapitalColor; };
}

void Logger::Build() {
  BuildWithOutputs(OpenAll(settings_.output_paths), OpenAll(settings_.error_output_paths));
}

void Logger::BuildWithOutputs(std::vector<Output> outputs, std::vector<Output> error_outputs) {
  core_ = std::make_unique<Core>(settings_, std::move(outputs), std::move(error_outputs));
}

// Out of line, so that the return address is the one into the forwarder.
[[gnu::noinline]] void Logger::Write(Level level, const std::string& message,
                                     const SourceLocation& origin,
                                     SourceLocation forward) {
  if (!core_ || !core_->Enabled(level)) return;
  core_->Log(level, message, origin, forward,
             reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

[[gnu::noinline]] void Logger::WriteFatal(const std::string& message,
                                          const SourceLocation& origin,
                                          SourceLocation forward) {
  if (core_) {
    core_->Log(Level::Fatal, message, origin, forward,
               reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  }
  os::ExitNow(1);
}

void Logger::Sync() {
  if (core_) core_->Sync();
}

std::unique_ptr<Logger> NewLogger(const std::vector<LoggerOptions>& opts) {
  auto logger = std::make_unique<Logger>();
  for (const LoggerOptions& opt : opts) {
    if (opt) opt(*logger);
  }
  logger->Build();
  return logger;
}

std::string FormatTime(const os::LocalTime& t) {
  std::string out;
  out.reserve(28);
  AppendDate(&out, t, '-');
  out.push_back('T');
  AppendClock(&out, t);
  out.push_back('.');
  AppendPadded(&out, t.nanosecond / 1000000, 3);
  if (t.utc_offset_minutes == 0) {
    out.push_back('Z');
  } else {
    AppendOffset(&out, t.utc_offset_minutes);
  }
  return out;
}

std::string FormatReportTime(const os::LocalTime& t) {
  std::string out;
  AppendDate(&out, t, '-');
  out.push_back(' ');
  AppendClock(&out, t);
  out.push_back('.');
  AppendPadded(&out, t.nanosecond, 9);
  out.push_back(' ');
  AppendOffset(&out, t.utc_offset_minutes);
  if (!t.zone_abbreviation.empty()) out.append(" ").append(t.zone_abbreviation);
  return out;
}

std::string_view QualifiedName(std::string_view d) {
  const size_t with = d.find(" [with ");
  if (with != std::string_view::npos) d = d.substr(0, with);
  // The parameter list opens at the first '(' outside template arguments;
  // the return type ends at the last space before it, outside them too.
  int depth = 0;
  size_t name_start = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    const char c = d[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (depth == 0 && c == ' ') {
      name_start = i + 1;
    } else if (depth == 0 && c == '(') {
      return d.substr(name_start, i - name_start);
    }
  }
  return d.substr(name_start);
}

std::string CallerColumn(std::string_view file, uint32_t line) {
  size_t last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t before = file.rfind('/', last - 1);
    if (before != std::string_view::npos) file.remove_prefix(before + 1);
  }
  std::string out(file);
  out.push_back(':');
  AppendNumber(&out, line);
  return out;
}

// --- The standard-error log -------------------------------------------------

std::string StderrLine(const os::LocalTime& t, std::string_view message) {
  std::string out;
  out.reserve(21 + message.size());
  AppendDate(&out, t, '/');
  out.push_back(' ');
  AppendClock(&out, t);
  out.push_back(' ');
  out.append(message);
  if (out.back() != '\n') out.push_back('\n');
  return out;
}

void PrintLine(const std::string& message) {
  std::string line = StderrLine(os::Now(), message);
  // Built on first use and never destroyed: a line may still be written
  // while another thread ends the process.
  static os::NoDestructor<std::mutex> mu;
  static os::NoDestructor<os::File> err(os::File::Stderr());
  std::lock_guard<std::mutex> lock(*mu);
  std::string ignored;
  err->WriteAll(line.data(), line.size(), &ignored);
}

std::string JoinOperands(std::initializer_list<Operand> operands) {
  std::string out;
  const Operand* prev = nullptr;
  for (const Operand& o : operands) {
    if (prev && !prev->is_text && !o.is_text) out.push_back(' ');
    out.append(o.text);
    prev = &o;
  }
  return out;
}

void FatalLine(std::initializer_list<Operand> operands) {
  PrintLine(JoinOperands(operands));
  os::ExitNow(1);
}

}  // namespace tolvane::log
