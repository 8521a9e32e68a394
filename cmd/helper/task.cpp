#include "cmd/helper/task.h"

#include "cmd/helper/message.h"
#include "internal/application/application.h"

namespace tolvane::helper {

log::Logger* RuntimeLogger = nullptr;

namespace {

// A configuration without a machine identifier answers with the empty text
// and no error: the program never makes one up at run time (the admin
// tool's configuration writer fills one in when it writes a file).
AssetInfo AssetAnswer(const application::HostInfo& host, const config::Config& cfg) {
  return AssetInfo{host.Hostname, host.Username, host.AssetID, cfg.MachineID.value_or("")};
}

}  // namespace

void Dispatch(const Request& request, const config::Config& cfg, httpclient::Client& client,
              Response* reply) {
  std::vector<std::string> errors = request.Cut;
  const std::string& q = request.Query;
  if (q == "ipInfo") {
    application::IPInfo ip = application::GetIPInfo(client, &errors);
    reply->Response = IPInfo{std::move(ip.LocalIps), std::move(ip.WanIP)};
  } else if (q == "version") {
    reply->Response = VersionInfo{appVersion, protocolVersion};
  } else if (q == "assetInfo") {
    reply->Response = AssetAnswer(application::GetHostInfo(cfg, &errors), cfg);
  } else if (q == "registrationInfo") {
    application::HostInfo host = application::GetHostInfo(cfg, &errors);
    reply->Response = RegistrationInfo{cfg.Registration.SiteID, cfg.Registration.CompanyID, AssetAnswer(host, cfg)};
  } else {
    errors.push_back(log::Sprintf("unknown query: '%s'", q));
  }
  for (std::string& e : errors) {
    // An error may quote the request or a network answer: the log takes an
    // excerpt, the reply the whole text.
    RuntimeLogger->Error("%v", log::Excerpt(e));
    reply->Errors.push_back(std::move(e));
  }
}

void RunMessageTask(os::File& in, os::File& out, const config::Config& cfg,
                    httpclient::Client& client) {
  Request request;
  std::string err;
  switch (ReadMessage(in, &request, &err)) {
    case ReadOutcome::EndOfInput:
      return;
    case ReadOutcome::Failed:
      RuntimeLogger->Fatal("error reading message: %v", err);
    case ReadOutcome::Done:
      break;
  }

  Response reply{protocolVersion, request.MessageID, request.Query, {}, {}};
  Dispatch(request, cfg, client, &reply);

  BufferedWriter writer(out, 4096);
  if (!WriteMessage(writer, reply, &err)) RuntimeLogger->Fatal("error sending response: %v", err);
  if (!writer.Flush(&err)) RuntimeLogger->Fatal("error flushing stdout: %v", err);
  os::ExitNow(0);
}

}  // namespace tolvane::helper
