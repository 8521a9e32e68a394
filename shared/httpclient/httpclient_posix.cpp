// Placeholder; replaced by the real client.
#include "shared/httpclient/httpclient.h"
namespace tolvane::httpclient {
namespace {
class Stub final : public Client {
 public:
  bool Get(const std::string&, Response*, std::string* err) override { *err = "not available"; return false; }
};
}  // namespace
std::unique_ptr<Client> New() { return std::make_unique<Stub>(); }
}  // namespace tolvane::httpclient
