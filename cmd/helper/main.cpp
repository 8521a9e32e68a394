// Start-up: prepares the process on the main task, hands the one request to
// the message task and waits for a signal. Start-up never returns; the
// process always ends through an explicit exit.
#include <string>
#include <vector>

#include "cmd/helper/flags.h"
#include "cmd/helper/startup.h"
#include "cmd/helper/task.h"
#include "internal/platform/platform.h"
#include "shared/httpclient/httpclient.h"
#include "shared/log/log.h"
#include "shared/os/no_destructor.h"

namespace tolvane::helper {
namespace {

// Makes `logger` one with capital coloured level names on outputs already
// open, reporting its own write failures on standard error.
log::Logger* BuildOn(log::Logger& logger, std::vector<log::Output> outputs) {
  log::WithDefaultFormatter()(logger);
  std::vector<log::Output> errorOutputs;
  errorOutputs.push_back(log::Output{"stderr", os::File::Stderr()});
  logger.BuildWithOutputs(std::move(outputs), std::move(errorOutputs));
  return &logger;
}

log::Logger* BuildOn(log::Logger& logger, log::Output output) {
  std::vector<log::Output> outputs;
  outputs.push_back(std::move(output));
  return BuildOn(logger, std::move(outputs));
}

[[noreturn]] void Main(const std::vector<std::string>& argv) {
  os::InitProcess();
  const platform::FileDetail& platformConfig = platform::PlatformConfig();

  // The log directory, chosen and made before anything can be logged. A log
  // directory that cannot be made is reported nowhere: logging then goes to
  // standard error only.
  std::string err;
  const std::string logFilePath = platformConfig.GetLogPath(&err);

  // The loggers: the run's logger writes on standard error and the log file,
  // which is opened here, before the command line is looked at. The log file
  // is opened once and shared with a logger of its own, which takes the
  // start-up failures: standard output and standard error keep their lines,
  // and the log file, where an administrator looks, gets them too. Like
  // everything start-up makes for the run, they live until the process
  // ends, which may be while another thread still logs.
  std::vector<log::Output> outputs;
  outputs.push_back(log::Output{"stderr", os::File::Stderr()});
  log::Logger* logFileOnly = nullptr;
  log::Output logFile;
  if (!logFilePath.empty() &&
      log::OpenOutput(platform::Join({logFilePath, platformConfig.GetEntry(platform::LogFileType).Name}), &logFile,
                      &err)) {
    static os::NoDestructor<log::Logger> logFileLogger;
    logFileOnly = BuildOn(*logFileLogger, log::Output{logFile.name, os::File::Adopt(logFile.file.handle(), false)});
    outputs.push_back(std::move(logFile));
  }
  static os::NoDestructor<log::Logger> runtimeLogger;
  RuntimeLogger = BuildOn(*runtimeLogger, std::move(outputs));
  static os::NoDestructor<std::unique_ptr<log::Logger>> traceLogger(log::NewLogger({log::WithDefaultFormatter()}));
  log::Logger& TraceLogger = **traceLogger;

  // The command line: what only prints (help, version) is written and the run
  // ends with status 0; a command line the parser rejects ends it with status
  // 1; otherwise its values are stored for the run.
  ParsedValues values;
  const std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  ParseOutcome parsed = Parse(args, &values);
  switch (parsed.action) {
    case ParseOutcome::Action::PrintAndExit: {
      os::File stream = parsed.to_stderr ? os::File::Stderr() : os::File::Stdout();
      std::string ignored;
      stream.WriteAll(parsed.text.data(), parsed.text.size(), &ignored);
      os::ExitNow(0);
    }
    case ParseOutcome::Action::Reject: {
      TraceLogger.Error("error %s", log::Excerpt(parsed.text));
      const std::string line =
          DefaultName(argv.empty() ? std::string() : argv[0]) + ": error: " + parsed.text + ", try --help\n";
      std::string ignored;
      os::File::Stderr().WriteAll(line.data(), line.size(), &ignored);
      os::ExitNow(1);
    }
    case ParseOutcome::Action::Run:
      Store(values);
      break;
  }

  // The HTTP client, made now so that the message task only uses it. Making
  // it loads nothing: the HTTP stack is loaded by the first request, which
  // only "ipInfo" sends.
  static os::NoDestructor<std::unique_ptr<httpclient::Client>> httpClient(httpclient::New());

  // The program's own directory, where the fallback configuration lives. It
  // is needed before the primary configuration is tried, and a run that
  // cannot name it ends here, whether or not the primary exists.
  std::string rootDir;
  if (!RunningRootDir(&rootDir, &err)) {
    if (logFileOnly) logFileOnly->Error("failed to get root directory %v", err);
    TraceLogger.Fatal("failed to get root directory %v", err);
  }

  // The configuration, and the system check when asked for.
  static const os::NoDestructor<config::Config> configuration(LoadConfiguration(rootDir, TraceLogger, logFileOnly));
  const config::Config& cfg = *configuration;
  if (systemCheck) RunSystemCheck(cfg, TraceLogger);

  // The message task: it reads the one request, writes the reply and ends
  // the process (at end of input with no request it returns, and the process
  // waits for a signal). The signal wait is armed before the task starts, so
  // that an interrupt or termination ends the process with status 0 whatever
  // the task is doing.
  httpclient::Client& client = **httpClient;
  os::RunUntilSignal([&cfg, &client] {
    os::File in = os::File::Stdin();
    os::File out = os::File::Stdout();
    RunMessageTask(in, out, cfg, client);
  });
}

}  // namespace
}  // namespace tolvane::helper

int main(int argc, char** argv) { tolvane::helper::Main(tolvane::os::Arguments(argc, argv)); }
