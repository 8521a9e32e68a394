#include "cmd/helper/startup.h"

#include "cmd/helper/message.h"
#include "internal/application/identity.h"
#include "shared/os/no_destructor.h"
#include "shared/os/os.h"
#include "internal/platform/platform.h"

namespace tolvane::helper {

config::Config LoadConfiguration(const std::string& rootDir, log::Logger& trace, log::Logger* logFile) {
  // Never closed: both run modes end the process directly, and the handle
  // shares the file, so administrators can still edit it meanwhile.
  static os::NoDestructor<os::File> opened;
  os::File& file = *opened;
  // Whatever keeps the primary from opening, the file beside the program
  // is the next choice; only opening falls back, never a failed parse.
  file = std::move(config::Locate(rootDir).file);
  if (!file.valid()) {
    trace.Error("Error tolvane-helper.conf could not be found");
    if (logFile) logFile->Error("Error tolvane-helper.conf could not be found");
  }
  config::Config cfg;
  std::string err;
  if (!config::Parse(file.valid() ? &file : nullptr, &cfg, &err)) {
    // An administrator looks in the log file, where a browser's run leaves
    // its only trace; the standard-error line stays as it always was.
    if (logFile) logFile->Write(log::Level::Fatal, "Could not parse config file:" + err, log::SourceLocation::current());
    log::FatalLine({"Could not parse config file:", log::ErrorOperand(err)});
  }
  return cfg;
}

void RunSystemCheck(const config::Config& cfg, log::Logger& trace) {
  // Our writer cannot fail, so there is no marshaling error to report.
  const std::string json = config::Render(cfg, "  ");
  std::string user;
  std::string err;
  if (!application::CurrentUserName(&user, &err)) {
    trace.Error("error gathering current user %v", err);
    // The line still follows, with an empty name: an administrator reading
    // the check sees the ERROR line above it and that no account is known,
    // and the version and configuration lines keep their places.
    user.clear();
  }
  trace.Info("TolvaneZuzedo helper version: %s", appVersion);
  trace.Info("running as user %s", user);
  trace.Info("using config\r\n%s", json);
  os::ExitNow(0);
}

}  // namespace tolvane::helper
