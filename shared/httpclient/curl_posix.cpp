// The libcurl client. Only tolvane-helper-fetch holds it (cmd/fetch): the
// helper itself is a static program that runs that companion for its one
// request, so that no run which sends none maps libcurl, its TLS library
// and their dependencies, and the helper needs no dynamic loader at all.
//
// How the client's settings map onto libcurl:
// - name resolution and TCP connection, 30 s together: CURLOPT_CONNECTTIMEOUT_MS.
//   libcurl counts the TLS handshake into that limit as well, so a handshake
//   is bounded by both.
// - TLS handshake, 10 s: libcurl has no option for the handshake alone. The
//   progress callback watches the sockets libcurl opens (CURLOPT_SOCKOPTFUNCTION);
//   once one is connected and until the request has gone out, the handshake
//   is running.
// - response headers within 10 s of the request being written: libcurl has no
//   such option either (CURLOPT_SERVER_RESPONSE_TIMEOUT is for FTP and the
//   like, CURLOPT_LOW_SPEED_* would also cut off a slow body). The progress
//   callback sees the request written when CURLINFO_REQUEST_SIZE grows and
//   the header callback sees the final header block end; between the two the
//   clock runs. Every redirect hop starts it again.
// - The progress callback runs at least about once a second while libcurl
//   waits, so both of these limits fire up to a second late.
// - interim 100 response, 1 s: CURLOPT_EXPECT_100_TIMEOUT_MS.
// - the whole request within kRequestDeadlineMs: CURLOPT_TIMEOUT_MS, which
//   counts every redirect hop and the body.
// - the decoded body at most kMaxBody bytes: the write callback sees the body
//   after gzip is removed and stops the transfer once it would grow past
//   that. libcurl decodes in small pieces, so a small gzip answer that
//   inflates to gigabytes never takes more than the cap.
// - keep-alive: CURLOPT_TCP_KEEPALIVE with 30 s idle time and interval.
// - never a proxy: CURLOPT_PROXY "" overrides http_proxy, https_proxy,
//   ALL_PROXY and friends, and CURLOPT_NOPROXY "*" makes sure.
// - HTTP/1.1 only; peer and host name verified against the system store;
//   "Accept-Encoding: gzip" and decoding; up to 10 redirects over http and
//   https only; no cookie engine (it is off unless a cookie file or jar is
//   set).
// - the system store is libcurl's built-in CA path when that is a hashed
//   certificate directory (/etc/ssl/certs on Debian), and then that alone:
//   the TLS library opens only the certificates the handshake looks up by
//   their subject's hash, where libcurl's built-in bundle is read and parsed
//   whole (about 140 certificates on Debian) before every handshake. Where
//   the CA path is not such a directory (or libcurl has none), the bundle is
//   used, with the CA path beside it, as libcurl does by default.
// - never a redirect from https to http: a request that starts with https may
//   only be redirected to https (CURLOPT_REDIR_PROTOCOLS), so libcurl refuses
//   the hop before connecting; for one that starts with http and is sent on
//   to https, the header callback stops the transfer when a later hop's URL
//   is http again, before that hop's answer is read.
#include "shared/httpclient/curl.h"

// The fallbacks for libcurl before 7.85 use options that later ones deprecate.
#define CURL_DISABLE_DEPRECATION
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shared/os/no_destructor.h"

namespace tolvane::httpclient {
namespace {

// Options newer than the oldest curl headers the client builds with; libcurl
// numbers them once and for all, and an older library refuses them at run
// time, where the client falls back.
#if LIBCURL_VERSION_NUM < 0x075400  // 7.84.0
constexpr CURLINFO CURLINFO_CAPATH = static_cast<CURLINFO>(CURLINFO_STRING + 62);
#endif
#if LIBCURL_VERSION_NUM < 0x075500  // 7.85.0
constexpr CURLoption CURLOPT_PROTOCOLS_STR = static_cast<CURLoption>(CURLOPTTYPE_STRINGPOINT + 318);
constexpr CURLoption CURLOPT_REDIR_PROTOCOLS_STR = static_cast<CURLoption>(CURLOPTTYPE_STRINGPOINT + 319);
#endif

// libcurl as every Linux distribution names it. It is loaded when the first
// request is made, and its functions are looked up by name alone: Debian's
// libcurl gives them a symbol version (CURL_OPENSSL_4) that other
// distributions' builds of the same library do not, and a program linked
// against one would not start with the other.
constexpr char kLibcurl[] = "libcurl.so.4";

// The libcurl functions the client calls.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
};

// Looks `name` up in `library` into `fn`; false, with why in `err`, when it
// is not there.
template <typename F>
bool Find(void* library, const char* name, F* fn, std::string* err) {
  void* p = ::dlsym(library, name);
  if (p == nullptr) {
    *err = std::string(kLibcurl) + " has no " + name;
    return false;
  }
  *fn = reinterpret_cast<F>(p);
  return true;
}

// Loads and initialises libcurl once per process; later calls return the
// same outcome. The library stays loaded until the process ends.
const Curl* LoadCurl(std::string* err) {
  static Curl curl;
  static os::NoDestructor<std::string> load_error;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string& why = *load_error;
    void* library = ::dlopen(kLibcurl, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* dl = ::dlerror();
      why = std::string("cannot load ") + kLibcurl + " (libcurl is not installed?): " + (dl != nullptr ? dl : "");
      return;
    }
    if (!Find(library, "curl_global_init", &curl.global_init, &why) ||
        !Find(library, "curl_easy_init", &curl.easy_init, &why) ||
        !Find(library, "curl_easy_setopt", &curl.easy_setopt, &why) ||
        !Find(library, "curl_easy_perform", &curl.easy_perform, &why) ||
        !Find(library, "curl_easy_getinfo", &curl.easy_getinfo, &why) ||
        !Find(library, "curl_easy_strerror", &curl.easy_strerror, &why) ||
        !Find(library, "curl_easy_cleanup", &curl.easy_cleanup, &why)) {
      return;
    }
    // Done here, once, rather than implicitly by the first easy handle: older
    // libcurl versions do not make that implicit call thread-safe.
    CURLcode rc = curl.global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) why = std::string("curl_global_init: ") + curl.easy_strerror(rc);
  });
  if (!load_error->empty()) {
    *err = *load_error;
    return nullptr;
  }
  return &curl;
}

using Clock = std::chrono::steady_clock;

// What the callbacks of one request share.
struct Transfer {
  const Curl* curl = nullptr;
  CURL* handle = nullptr;
  const Settings* limits = nullptr;
  Response* response = nullptr;

  // Sockets opened for the hop not yet sent; the first one found connected
  // starts the handshake clock.
  std::vector<curl_socket_t> sockets;
  bool handshaking = false;
  Clock::time_point handshake_start;

  long request_bytes = 0;  // CURLINFO_REQUEST_SIZE when last looked at
  bool awaiting_headers = false;
  Clock::time_point request_written;
  int block_status = 0;  // status line of the header block being read

  bool was_https = false;  // some hop so far went over https

  std::string stopped;  // why a callback stopped the transfer
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (size * n > kMaxBody - t->response->body.size()) {
    t->stopped = BodyTooLongText();
    return 0;
  }
  t->response->body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response: the URL libcurl reports is the one this hop asked.
    const char* url = nullptr;
    if (t->curl->easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      const bool https = ::strncasecmp(url, "https:", 6) == 0;
      if (t->was_https && !https) {
        t->stopped = kDowngradeRefused;
        return 0;
      }
      t->was_https = t->was_https || https;
    }
    size_t sp = line.find(' ');
    t->block_status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    // A redirect's body is not ours: keep only the last response's.
    t->response->body.clear();
  } else if (line == "\r\n" || line == "\n") {
    // The end of a header block; an interim 1xx block is followed by another.
    if (t->block_status >= 200) t->awaiting_headers = false;
  }
  return size * n;
}

int OnSocket(void* user, curl_socket_t fd, curlsocktype purpose) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN) t->sockets.push_back(fd);
  return CURL_SOCKOPT_OK;
}

bool Connected(curl_socket_t fd) {
  sockaddr_storage peer;
  socklen_t len = sizeof(peer);
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const Clock::time_point now = Clock::now();

  long sent = 0;
  if (t->curl->easy_getinfo(t->handle, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > t->request_bytes) {
    // A request (the first or a redirect's) has gone out: whatever
    // connection carried it is complete.
    t->request_bytes = sent;
    t->awaiting_headers = true;
    t->request_written = now;
    t->block_status = 0;
    t->sockets.clear();
    t->handshaking = false;
  }
  if (!t->handshaking && !t->awaiting_headers) {
    for (curl_socket_t fd : t->sockets) {
      if (Connected(fd)) {
        t->handshaking = true;
        t->handshake_start = now;
        break;
      }
    }
  }

  auto ms = [&](Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
  };
  if (t->handshaking && ms(t->handshake_start) >= t->limits->tls_handshake_timeout_ms) {
    t->stopped = "TLS handshake not completed within " + std::to_string(t->limits->tls_handshake_timeout_ms) + " ms";
    return 1;
  }
  if (t->awaiting_headers && ms(t->request_written) >= t->limits->response_header_timeout_ms) {
    t->stopped = "no response headers within " + std::to_string(t->limits->response_header_timeout_ms) +
                 " ms of the request";
    return 1;
  }
  return 0;
}

class CurlClient final : public Client {
 public:
  explicit CurlClient(Settings limits) : limits_(std::move(limits)) {}
  ~CurlClient() override {
    if (handle_ != nullptr) curl_->easy_cleanup(handle_);
  }

  bool Get(const std::string& url, Response* response, std::string* err) override {
    if (handle_ == nullptr && !Open(err)) return false;
    *response = Response{};
    Transfer t;
    t.curl = curl_;
    t.handle = handle_;
    t.limits = &limits_;
    t.response = response;
    errbuf_[0] = '\0';

    // Once https, always https: the redirect protocols follow the first hop.
    const bool https = url.size() >= 6 && ::strncasecmp(url.c_str(), "https:", 6) == 0;
    CURLcode rc = SetProtocols(https ? "https" : "http,https", https ? CURLPROTO_HTTPS : CURLPROTO_HTTP | CURLPROTO_HTTPS);
    if (rc == CURLE_OK) rc = Set(CURLOPT_URL, url.c_str());
    if (rc == CURLE_OK) rc = Set(CURLOPT_WRITEDATA, &t);
    if (rc == CURLE_OK) rc = Set(CURLOPT_HEADERDATA, &t);
    if (rc == CURLE_OK) rc = Set(CURLOPT_XFERINFODATA, &t);
    if (rc == CURLE_OK) rc = Set(CURLOPT_SOCKOPTDATA, &t);
    if (rc == CURLE_OK) rc = curl_->easy_perform(handle_);
    if (rc != CURLE_OK) {
      *response = Response{};
      if (rc == CURLE_ABORTED_BY_CALLBACK && !t.stopped.empty()) {
        *err = std::string(curl_->easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ": " + t.stopped;
      } else if (rc == CURLE_WRITE_ERROR && !t.stopped.empty()) {
        *err = t.stopped;
      } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        *err = std::string(curl_->easy_strerror(rc)) + ": " + DeadlineText(limits_.request_deadline_ms);
      } else if (rc == CURLE_UNSUPPORTED_PROTOCOL && https && Redirected()) {
        *err = kDowngradeRefused;
      } else {
        *err = curl_->easy_strerror(rc);
        if (errbuf_[0] != '\0') *err += std::string(": ") + errbuf_;
      }
      return false;
    }
    long status = 0;
    curl_->easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    response->status = static_cast<int>(status);
    return true;
  }

 private:
  template <typename T>
  CURLcode Set(CURLoption option, T value) {
    return curl_->easy_setopt(handle_, option, value);
  }

  // Loads libcurl and makes the one easy handle whose settings every request
  // of this client shares (and whose connection cache keeps idle connections).
  bool Open(std::string* err) {
    curl_ = LoadCurl(err);
    if (curl_ == nullptr) return false;
    handle_ = curl_->easy_init();
    if (handle_ == nullptr) {
      *err = "curl_easy_init failed";
      return false;
    }
    const long on = 1;
    struct Option {
      CURLoption option;
      enum { Long, Text, Pointer } kind;
      long number;
      const char* text;
      void* pointer;
    };
    const Option required[] = {
        {CURLOPT_ERRORBUFFER, Option::Pointer, 0, nullptr, errbuf_},
        {CURLOPT_NOSIGNAL, Option::Long, on, nullptr, nullptr},
        {CURLOPT_NOPROGRESS, Option::Long, 0, nullptr, nullptr},
        {CURLOPT_XFERINFOFUNCTION, Option::Pointer, 0, nullptr, reinterpret_cast<void*>(&OnProgress)},
        {CURLOPT_WRITEFUNCTION, Option::Pointer, 0, nullptr, reinterpret_cast<void*>(&OnBody)},
        {CURLOPT_HEADERFUNCTION, Option::Pointer, 0, nullptr, reinterpret_cast<void*>(&OnHeader)},
        {CURLOPT_SOCKOPTFUNCTION, Option::Pointer, 0, nullptr, reinterpret_cast<void*>(&OnSocket)},
        {CURLOPT_CONNECTTIMEOUT_MS, Option::Long, 30000, nullptr, nullptr},
        {CURLOPT_TIMEOUT_MS, Option::Long, limits_.request_deadline_ms, nullptr, nullptr},
        {CURLOPT_TCP_KEEPALIVE, Option::Long, on, nullptr, nullptr},
        {CURLOPT_TCP_KEEPIDLE, Option::Long, 30, nullptr, nullptr},
        {CURLOPT_TCP_KEEPINTVL, Option::Long, 30, nullptr, nullptr},
        {CURLOPT_EXPECT_100_TIMEOUT_MS, Option::Long, 1000, nullptr, nullptr},
        {CURLOPT_PROXY, Option::Text, 0, "", nullptr},
        {CURLOPT_NOPROXY, Option::Text, 0, "*", nullptr},
        {CURLOPT_HTTP_VERSION, Option::Long, CURL_HTTP_VERSION_1_1, nullptr, nullptr},
        {CURLOPT_SSL_VERIFYPEER, Option::Long, 1, nullptr, nullptr},
        {CURLOPT_SSL_VERIFYHOST, Option::Long, 2, nullptr, nullptr},
        {CURLOPT_ACCEPT_ENCODING, Option::Text, 0, "gzip", nullptr},
        {CURLOPT_FOLLOWLOCATION, Option::Long, on, nullptr, nullptr},
        {CURLOPT_MAXREDIRS, Option::Long, 10, nullptr, nullptr},
    };
    for (const Option& o : required) {
      CURLcode rc = o.kind == Option::Long   ? Set(o.option, o.number)
                    : o.kind == Option::Text ? Set(o.option, o.text)
                                             : Set(o.option, o.pointer);
      if (rc != CURLE_OK) {
        *err = std::string("curl_easy_setopt: ") + curl_->easy_strerror(rc);
        Close();
        return false;
      }
    }
    // Only http and https, also when following a redirect. The text form
    // came with libcurl 7.85; older versions know only the bit masks.
    if (Set(CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
      Set(CURLOPT_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS});
    }
    CURLcode rc = CURLE_OK;
    if (!limits_.ca_file.empty()) {
      rc = Set(CURLOPT_CAINFO, limits_.ca_file.c_str());
      if (rc == CURLE_OK) rc = Set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else if (HashedCAPath()) {
      rc = Set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    }
    if (rc != CURLE_OK) {
      *err = std::string("curl_easy_setopt: ") + curl_->easy_strerror(rc);
      Close();
      return false;
    }
    return true;
  }

  // Whether libcurl's built-in CA path is a hashed certificate directory.
  // libcurl before 7.84 cannot name it; those keep the bundle.
  bool HashedCAPath() {
    const char* path = nullptr;
    return curl_->easy_getinfo(handle_, CURLINFO_CAPATH, &path) == CURLE_OK && path != nullptr &&
           IsHashedCertificateDirectory(path);
  }

  // Which protocols a redirect may lead to.
  CURLcode SetProtocols(const char* names, long mask) {
    CURLcode rc = Set(CURLOPT_REDIR_PROTOCOLS_STR, names);
    return rc == CURLE_OK ? rc : Set(CURLOPT_REDIR_PROTOCOLS, mask);
  }

  // Whether the failed request had been sent on by a redirect.
  bool Redirected() {
    long count = 0;
    char* next = nullptr;
    return (curl_->easy_getinfo(handle_, CURLINFO_REDIRECT_COUNT, &count) == CURLE_OK && count > 0) ||
           (curl_->easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr);
  }

  void Close() {
    curl_->easy_cleanup(handle_);
    handle_ = nullptr;
  }

  Settings limits_;
  const Curl* curl_ = nullptr;
  CURL* handle_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
};

// OpenSSL's name for a certificate: the subject name's hash in eight
// lower-case hex digits, a dot, a decimal sequence number. (A revocation
// list is "<hash>.r<n>": no certificate.)
bool IsHashName(std::string_view name) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!hex(name[i])) return false;
  }
  for (size_t i = 9; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

bool IsHashedCertificateDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool hashed = false;
  while (const dirent* e = ::readdir(dir)) {
    if (IsHashName(e->d_name)) {
      hashed = true;
      break;
    }
  }
  ::closedir(dir);
  return hashed;
}

std::unique_ptr<Client> NewCurl(const Settings& settings) { return std::make_unique<CurlClient>(settings); }

}  // namespace tolvane::httpclient
