// The HTTP client the "ipInfo" query asks the IP-echo service with.
//
// Settings, the same on every platform: name resolution and connection
// within 30 s together, TCP keep-alive every 30 s, TLS handshake within
// 10 s, response headers within 10 s of the request being written, 1 s
// for an interim 100 response, no overall limit; never a proxy (also not
// one named by the environment); HTTP/1.1 only; the system trust store
// with certificate and host name verified; gzip asked for and decoded;
// redirects followed, at most 10 in a row; no cookies; no headers of our own.
//
// New() is cheap: it loads nothing. The HTTP and TLS stack (libcurl on
// POSIX, WinHTTP on Windows) is loaded by the first request, so a run that
// makes no request never pays for it. A Client is used by one thread at a time.
#pragma once

#include <memory>
#include <string>

namespace tolvane::httpclient {

struct Response {
  int status = 0;     // the HTTP status code, not examined by callers
  std::string body;   // decoded (gzip removed)
};

class Client {
 public:
  virtual ~Client() = default;
  // Sends a GET for `url` and reads the whole answer. Returns false with
  // `err` set to the reason when no complete response arrived.
  virtual bool Get(const std::string& url, Response* response, std::string* err) = 0;
};

std::unique_ptr<Client> New();

}  // namespace tolvane::httpclient
