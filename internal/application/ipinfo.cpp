// Placeholder; replaced by the address gatherer.
#include "internal/application/application.h"
namespace tolvane::application {
IPInfo GetIPInfo(httpclient::Client&, std::vector<std::string>*) { return IPInfo{}; }
}  // namespace tolvane::application
