// Placeholder configuration stage; replaced with the real one.
#include "cmd/helper/startup.h"

#include "internal/platform/os.h"

namespace tolvane::helper {

config::Config LoadConfiguration(const std::string&, const std::string&, log::Logger&) { return config::Config{}; }

void RunSystemCheck(const config::Config&, log::Logger&) { platform::ExitNow(0); }

}  // namespace tolvane::helper
