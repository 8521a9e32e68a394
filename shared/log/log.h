// The levelled logger and the standard-error log.
//
// Logger writes each line in a tab-separated console layout (time, level,
// caller, message, and for ERROR and FATAL a stack trace) to every output of
// its list, one write per output, under one lock per Logger: it is safe to
// call from several threads. NewLogger never fails: an output that cannot be
// opened is left out and the rest are used (standard error when none opened).
// An output that fails to take a line does not keep it from the others; the
// failure is reported in one line on the error outputs. Fatal writes its
// line, flushes the outputs and ends the process with status 1.
//
// The standard-error log (Printf / FatalLine) writes "YYYY/MM/DD hh:mm:ss
// message" lines to standard error with one write each.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif
#include <string>
#include <vector>

#include "shared/os/os.h"
#include "shared/log/format.h"

namespace tolvane::log {

// Where a line was asked for. The standard type where the library has it;
// otherwise (clang 14 with libstdc++ 12, the fuzzing build) the compiler
// builtins it is made of, which give the same file and line and a plain
// function name.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          unsigned line = __builtin_LINE()) noexcept {
    SourceLocation l;
    l.file_ = file;
    l.function_ = function;
    l.line_ = line;
    return l;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return 0; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
};
#endif

enum class Level : int { Debug = -1, Info = 0, Warn = 1, Error = 2, Fatal = 5 };

enum class LevelFormat {
  Lowercase,     // "info", "error", ...
  CapitalColor,  // "\x1b[34mINFO\x1b[0m", ...
};

// The settings a Logger is built from. NewLogger fills them in, then the
// options edit them, then the pipeline is built from a copy.
struct LoggerSettings {
  std::shared_ptr<std::atomic<Level>> level = std::make_shared<std::atomic<Level>>(Level::Info);
  bool development = false;            // stack traces from WARN instead of ERROR
  bool disable_caller = false;
  bool disable_stacktrace = false;
  std::string encoding = "console";
  std::string time_key = "ts";
  std::string level_key = "level";
  std::string name_key = "logger";
  std::string caller_key = "caller";
  std::string function_key;            // empty: no function column
  std::string message_key = "msg";
  std::string stacktrace_key = "stacktrace";
  std::string line_ending = "\n";
  LevelFormat level_format = LevelFormat::Lowercase;
  std::string separator;               // empty means one tab
  std::vector<std::string> output_paths{"stdout"};
  std::vector<std::string> error_output_paths{"stderr"};
};

class Logger;
using LoggerOptions = std::function<void(Logger&)>;

// Sets the level format to the capital colour form; changes nothing else.
LoggerOptions WithDefaultFormatter();

// A format text together with the position of the code that logs it.
struct Msg {
  template <class S>
  Msg(const S& f, SourceLocation where = SourceLocation::current())
      : fmt(f), loc(where) {}
  std::string_view fmt;
  SourceLocation loc;
};

class Core;

// One opened output: a standard stream or a file, with the entry it came from
// (the entry names it in write-error reports).
struct Output {
  std::string name;
  os::File file;
};
// A log file larger than this when it is opened becomes "<name>.1" and a
// fresh one is started (os::OpenLogForAppend): one older generation is
// kept, so the two stay below about twice this size.
inline constexpr uint64_t kLogFileLimit = 1 << 20;

// Opens one entry of an output list: "stdout", "stderr" or a file path
// (appended to, created when missing, never truncated, rotated past
// kLogFileLimit).
bool OpenOutput(const std::string& entry, Output* out, std::string* err);

class Logger {
 public:
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  LoggerSettings& settings() { return settings_; }
  const std::string& level() const { return level_; }

  // Kept out of line so that the stack trace can tell exactly which raw
  // frames are these forwarders and their callers.
  template <class... A>
  [[gnu::noinline]] void Debug(Msg m, const A&... a) { Write(Level::Debug, Format(m.fmt, {Arg(a)...}), m.loc); }
  template <class... A>
  [[gnu::noinline]] void Info(Msg m, const A&... a) { Write(Level::Info, Format(m.fmt, {Arg(a)...}), m.loc); }
  template <class... A>
  [[gnu::noinline]] void Warn(Msg m, const A&... a) { Write(Level::Warn, Format(m.fmt, {Arg(a)...}), m.loc); }
  template <class... A>
  [[gnu::noinline]] void Error(Msg m, const A&... a) { Write(Level::Error, Format(m.fmt, {Arg(a)...}), m.loc); }
  template <class... A>
  [[noreturn, gnu::noinline]] void Fatal(Msg m, const A&... a) { WriteFatal(Format(m.fmt, {Arg(a)...}), m.loc); }
  void Sync();

  // Builds the pipeline from a copy of settings(); called by NewLogger.
  void Build();
  // Builds the pipeline on outputs that are already open instead of the
  // entries of settings() (tests use it for an output that fails).
  void BuildWithOutputs(std::vector<Output> outputs, std::vector<Output> error_outputs);

  // One line at `level`. `forward` is the forwarding call inside Info, Error
  // or Fatal above (the caller column and the first stack frame); `origin`
  // is the code that asked for the line (the second stack frame).
  void Write(Level level, const std::string& message, const SourceLocation& origin,
             SourceLocation forward = SourceLocation::current());
  [[noreturn]] void WriteFatal(const std::string& message, const SourceLocation& origin,
                               SourceLocation forward = SourceLocation::current());

 private:
  std::string level_ = "INFO";
  LoggerSettings settings_;
  std::unique_ptr<Core> core_;
};

std::unique_ptr<Logger> NewLogger(const std::vector<LoggerOptions>& opts);

// The time column: "2024-03-05T14:07:09.042+0100" (milliseconds truncated,
// "Z" for a zero offset).
std::string FormatTime(const os::LocalTime& t);
// The time of a write-error report: "2024-03-05 14:07:09.042000000 +0100 CET".
std::string FormatReportTime(const os::LocalTime& t);
// The caller column for a source position: the file cut to its last directory
// and name ("log/log.h:93").
std::string CallerColumn(std::string_view file, uint32_t line);
// A stack frame's function name from the compiler's description of the
// function: the qualified name without return type, parameters and template
// arguments ("void ns::C::F(int) [with T = int]" gives "ns::C::F").
std::string_view QualifiedName(std::string_view described);

// --- The standard-error log -------------------------------------------------

// One operand of FatalLine: a text, or another value (an error, a number)
// whose default text is given.
struct Operand {
  Operand(const char* s) : text(s), is_text(true) {}
  Operand(std::string s) : text(std::move(s)), is_text(true) {}
  static Operand Value(std::string s) { Operand o(std::move(s)); o.is_text = false; return o; }
  std::string text;
  bool is_text;
};
// An error value as an operand (its message is its default text).
inline Operand ErrorOperand(std::string message) { return Operand::Value(std::move(message)); }

// Writes one standard-error log line.
void PrintLine(const std::string& message);
template <class... A>
void Printf(std::string_view fmt, const A&... a) { PrintLine(Format(fmt, {Arg(a)...})); }
// The line PrintLine writes at time `t`: "2024/03/05 14:07:09 message\n".
std::string StderrLine(const os::LocalTime& t, std::string_view message);
// Joins the operands (a space only between two neighbouring non-texts),
// writes the line and ends the process with status 1.
[[noreturn]] void FatalLine(std::initializer_list<Operand> operands);
// The message FatalLine writes for `operands` (no date, no line feed).
std::string JoinOperands(std::initializer_list<Operand> operands);

}  // namespace tolvane::log
