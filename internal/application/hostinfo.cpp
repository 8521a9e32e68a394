// Placeholder; replaced by the host identity gatherer.
#include "internal/application/application.h"
namespace tolvane::application {
HostInfo GetHostInfo(const config::Config&, std::vector<std::string>*) { return HostInfo{}; }
}  // namespace tolvane::application
