// The HTTP client the "ipInfo" query asks the IP-echo service with.
//
// Settings, the same on every platform: name resolution and connection
// within 30 s together, TCP keep-alive every 30 s, TLS handshake within
// 10 s, response headers within 10 s of the request being written, 1 s
// for an interim 100 response; the whole request, redirects and body
// included, within kRequestDeadline; never a proxy (also not one named by
// the environment); HTTP/1.1 only; the system trust store with certificate
// and host name verified; gzip asked for and decoded, the decoded body at
// most kMaxBody bytes; redirects followed, at most 10 in a row, never from
// https to http; no cookies; no headers of our own.
//
// New() is cheap: it loads nothing. On Windows the first request loads
// WinHTTP; on POSIX every request is made by the companion program
// tolvane-helper-fetch beside the running one, which links libcurl, so the
// helper never loads an HTTP or TLS stack at all. A run that makes no request
// never pays for either. A Client is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tolvane::httpclient {

// The whole of one Get: name resolution, connections, every redirect hop and
// the body. Past it the request fails, however far it got.
inline constexpr int kRequestDeadlineMs = 30000;

// The most a decoded body may hold. The IP-echo answer is a few dozen bytes;
// a longer one fails the request rather than filling memory.
inline constexpr size_t kMaxBody = 64 * 1024;

// The failure texts of the limits above, the same on every platform.
std::string DeadlineText(int deadline_ms);  // "request not completed within N ms"
std::string BodyTooLongText();              // "response body longer than 65536 bytes"
inline constexpr char kDowngradeRefused[] = "redirect from https to http refused";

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
