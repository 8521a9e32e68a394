// The Windows client: WinHTTP, loaded from the system directory on the first
// request, so that a run that sends none never maps winhttp.dll and what it
// pulls in.
//
// How the client's settings map onto WinHTTP:
// - name resolution and TCP connection, 30 s together: WinHTTP bounds them
//   one by one, so the resolve and the connect timeouts are 30 s each.
// - TLS handshake, 10 s: WinHTTP has no limit of its own for it; the
//   handshake's writes and reads fall under the send and receive timeouts,
//   both 10 s.
// - response headers within 10 s of the request being written:
//   WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT. The receive timeout (10 s as
//   well) also bounds every single read of the body: a body that stalls for
//   10 s fails.
// - the whole request within kRequestDeadlineMs: the request runs on a
//   worker thread of its own while the caller waits for it with the
//   deadline. When the time is up the caller returns at once and leaves the
//   worker to end by itself: every step's own timeouts are cut to the time
//   left and the body is read no faster than it arrives, with the clock
//   looked at between reads, so the worker stops soon after the deadline
//   and then closes its handles. The caller never closes a handle the worker
//   may still use: WinHTTP forbids any call with a handle once it is closed
//   (canceling by closing is for asynchronous requests), and Wine's WinHTTP
//   crashes when a synchronous call goes on after the close. The worker
//   holds the session too, so that it outlives the client if need be.
// - the decoded body at most kMaxBody bytes: WinHTTP hands over the body
//   after decoding it, and the read loop stops past the cap.
// - interim 100 response: WinHTTP sends no "Expect: 100-continue" on its own,
//   so there is nothing to wait for.
// - keep-alive every 30 s: WINHTTP_OPTION_TCP_KEEPALIVE, which only Windows 10
//   2004 and later know; older systems keep their default.
// - never a proxy: WINHTTP_ACCESS_TYPE_NO_PROXY (WinHTTP never reads the
//   environment's proxy variables anyway).
// - HTTP/1.1 only: HTTP/2 is never enabled (WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL).
// - certificate and host name checked against the system store: WinHTTP's
//   default security flags.
// - gzip: WINHTTP_OPTION_DECOMPRESSION (Windows 8.1 and later) asks for it and
//   decodes it.
// - redirects followed, at most 10, never from https to http:
//   WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP and
//   WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS. A refused redirect is not
//   an error to WinHTTP, which hands over the 3xx answer itself; the client
//   turns that answer into the error.
// - no cookies: WINHTTP_DISABLE_COOKIES on every request.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shared/os/no_destructor.h"
#include "shared/os/win32.h"
#include "shared/httpclient/httpclient.h"
#include "shared/httpclient/settings.h"
#include "shared/httpclient/winhttp_win32.h"

#ifndef WINHTTP_OPTION_TCP_KEEPALIVE
#define WINHTTP_OPTION_TCP_KEEPALIVE 152
#endif

namespace tolvane::httpclient {
namespace {

using os::Widen;
using os::WinErrorText;

// The WinHTTP functions the client calls.
struct WinHttp {
  decltype(&::WinHttpOpen) Open = nullptr;
  decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
  decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
  decltype(&::WinHttpSetOption) SetOption = nullptr;
  decltype(&::WinHttpCrackUrl) CrackUrl = nullptr;
  decltype(&::WinHttpConnect) Connect = nullptr;
  decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
  decltype(&::WinHttpSendRequest) SendRequest = nullptr;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
  decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
  decltype(&::WinHttpReadData) ReadData = nullptr;
  decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable = nullptr;
};

template <typename F>
bool Resolve(HMODULE dll, const char* name, F* fn, std::string* err) {
  *fn = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
  if (*fn == nullptr) {
    *err = std::string("winhttp.dll has no ") + name + ": " + WinErrorText(::GetLastError());
    return false;
  }
  return true;
}

// Loads winhttp.dll once per process, from the system directory only (never
// from beside the program or the current directory); later calls return the
// same outcome. The DLL stays loaded until the process ends.
const WinHttp* LoadWinHttp(std::string* err) {
  static WinHttp api;
  static os::NoDestructor<std::string> load_error;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE dll = ::LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) {
      *load_error = "cannot load winhttp.dll: " + WinErrorText(::GetLastError());
      return;
    }
    WinHttp a;
    if (Resolve(dll, "WinHttpOpen", &a.Open, load_error.get()) &&
        Resolve(dll, "WinHttpCloseHandle", &a.CloseHandle, load_error.get()) &&
        Resolve(dll, "WinHttpSetTimeouts", &a.SetTimeouts, load_error.get()) &&
        Resolve(dll, "WinHttpSetOption", &a.SetOption, load_error.get()) &&
        Resolve(dll, "WinHttpCrackUrl", &a.CrackUrl, load_error.get()) &&
        Resolve(dll, "WinHttpConnect", &a.Connect, load_error.get()) &&
        Resolve(dll, "WinHttpOpenRequest", &a.OpenRequest, load_error.get()) &&
        Resolve(dll, "WinHttpSendRequest", &a.SendRequest, load_error.get()) &&
        Resolve(dll, "WinHttpReceiveResponse", &a.ReceiveResponse, load_error.get()) &&
        Resolve(dll, "WinHttpQueryHeaders", &a.QueryHeaders, load_error.get()) &&
        Resolve(dll, "WinHttpReadData", &a.ReadData, load_error.get()) &&
        Resolve(dll, "WinHttpQueryDataAvailable", &a.QueryDataAvailable, load_error.get())) {
      api = a;
    }
  });
  if (!load_error->empty()) {
    *err = *load_error;
    return nullptr;
  }
  return &api;
}

// Owns one HINTERNET.
class Handle {
 public:
  Handle(const WinHttp* api, HINTERNET h) : api_(api), h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr) api_->CloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  const WinHttp* api_;
  HINTERNET h_;
};

using Clock = std::chrono::steady_clock;

// The end of one request's time.
class Deadline {
 public:
  explicit Deadline(int ms) : end_(Clock::now() + std::chrono::milliseconds(ms)) {}
  bool Passed() const { return Clock::now() >= end_; }
  // The milliseconds left, at least 1, at most `cap`.
  int Left(int cap) const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, cap));
  }

 private:
  Clock::time_point end_;
};

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What a request's worker and the caller waiting for it share.
struct Call {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;  // the worker has set ok, response and err

  bool ok = false;
  Response response;
  std::string err;
};

// One request, on the worker's thread.
class Request {
 public:
  Request(const WinHttp* api, std::shared_ptr<void> session, const Settings& settings,
          std::shared_ptr<Call> call)
      : api_(api), session_(std::move(session)), settings_(settings), call_(std::move(call)),
        deadline_(settings.request_deadline_ms) {}

  void Run(const std::string& url) {
    std::string err;
    Response response;
    const bool ok = Get(url, &response, &err);
    std::lock_guard<std::mutex> l(call_->lock);
    call_->ok = ok;
    call_->response = ok ? std::move(response) : Response{};
    call_->err = ok ? "" : std::move(err);
    call_->done = true;
    call_->finished.notify_all();
  }

 private:
  bool Get(const std::string& url, Response* response, std::string* err) {
    auto fail = [&] {
      const DWORD code = ::GetLastError();
      *err = deadline_.Passed() ? DeadlineText(settings_.request_deadline_ms) : WinErrorText(code);
      return false;
    };

    std::wstring wide = Widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!api_->CrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return fail();
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      *err = "URL scheme is not http or https";
      return false;
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    Handle connection(api_, api_->Connect(session_.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return fail();
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    Handle request_handle(api_, api_->OpenRequest(connection.get(), L"GET", target.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request_handle) return fail();
    const HINTERNET request = request_handle.get();

    DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
    if (!SetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, no_cookies)) return fail();
    // 10 is also WinHTTP's default, so a system that refuses the option
    // (Wine does) still stops at the same count.
    DWORD max_redirects = 10;
    SetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, max_redirects);
    if (!settings_.ca_file.empty()) {
      // Also for an http request that a redirect may send on to https; a
      // system that refuses it there refuses nothing that matters.
      DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      if (!SetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, security) && flags != 0) return fail();
    }
    // No step may wait past the deadline, whatever its own limit.
    const int io_ms = settings_.tls_handshake_timeout_ms;
    DWORD response_timeout = static_cast<DWORD>(deadline_.Left(settings_.response_header_timeout_ms));
    if (!api_->SetTimeouts(request, deadline_.Left(30000), deadline_.Left(30000), deadline_.Left(io_ms),
                           deadline_.Left(io_ms)) ||
        !SetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, response_timeout)) {
      return fail();
    }
    if (deadline_.Passed()) {
      ::SetLastError(ERROR_WINHTTP_TIMEOUT);
      return fail();
    }

    if (!api_->SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !api_->ReceiveResponse(request, nullptr)) {
      // Some stacks (Wine's) fail a redirect their policy refuses.
      const DWORD code = ::GetLastError();
      if (code == ERROR_WINHTTP_REDIRECT_FAILED && RedirectsToHttp(request)) {
        *err = kDowngradeRefused;
        return false;
      }
      ::SetLastError(code);
      return fail();
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!api_->QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail();
    }
    // Others hand over the redirect answer itself.
    if (IsRedirect(status) && RedirectsToHttp(request)) {
      *err = kDowngradeRefused;
      return false;
    }
    char buf[16384];
    for (;;) {
      if (deadline_.Passed()) {
        ::SetLastError(ERROR_WINHTTP_TIMEOUT);
        return fail();
      }
      DWORD receive_timeout = static_cast<DWORD>(deadline_.Left(io_ms));
      SetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, receive_timeout);
      // Only what has arrived: a read for more would wait for it.
      DWORD available = 0;
      if (!api_->QueryDataAvailable(request, &available)) return fail();
      if (available == 0) break;
      DWORD got = 0;
      if (!api_->ReadData(request, buf, std::min<DWORD>(available, sizeof(buf)), &got)) return fail();
      if (got == 0) break;
      if (got > kMaxBody - response->body.size()) {
        *err = BodyTooLongText();
        return false;
      }
      response->body.append(buf, got);
    }
    response->status = static_cast<int>(status);
    return true;
  }

  template <typename T>
  bool SetOption(HINTERNET h, DWORD option, T& value) {
    return api_->SetOption(h, option, &value, sizeof(value));
  }

  // Whether the answer is a redirect to plain http, which the policy does
  // not follow: the only such redirects are those from https.
  bool RedirectsToHttp(HINTERNET request) {
    DWORD size = 0;
    api_->QueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                       WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
    std::wstring location(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(location.size() * sizeof(wchar_t));
    if (!api_->QueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(), &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      return false;
    }
    return ::_wcsnicmp(location.c_str(), L"http:", 5) == 0;
  }

  const WinHttp* api_;
  std::shared_ptr<void> session_;  // closed when neither the client nor a worker holds it
  Settings settings_;
  std::shared_ptr<Call> call_;
  Deadline deadline_;
};

class WinHttpClient final : public Client {
 public:
  explicit WinHttpClient(Settings settings) : settings_(std::move(settings)) {}

  bool Get(const std::string& url, Response* response, std::string* err) override {
    *response = Response{};
    if (session_ == nullptr && !Open(err)) return false;
    auto call = std::make_shared<Call>();
    std::thread worker([request = Request(api_, session_, settings_, call), url]() mutable { request.Run(url); });
    std::unique_lock<std::mutex> l(call->lock);
    if (!call->finished.wait_for(l, std::chrono::milliseconds(settings_.request_deadline_ms),
                                 [&] { return call->done; })) {
      l.unlock();
      worker.detach();
      *err = DeadlineText(settings_.request_deadline_ms);
      return false;
    }
    l.unlock();
    worker.join();
    if (!call->ok) {
      *err = call->err;
      return false;
    }
    *response = std::move(call->response);
    return true;
  }

 private:
  template <typename T>
  bool SetOption(HINTERNET h, DWORD option, T& value) {
    return api_->SetOption(h, option, &value, sizeof(value));
  }

  // Loads WinHTTP and opens the session whose settings (and pool of idle
  // connections) every request of this client shares.
  bool Open(std::string* err) {
    api_ = LoadWinHttp(err);
    if (api_ == nullptr) return false;
    HINTERNET session =
        api_->Open(L"tolvane-helper", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
      *err = WinErrorText(::GetLastError());
      return false;
    }
    const int io_ms = settings_.tls_handshake_timeout_ms;
    DWORD response_timeout = static_cast<DWORD>(settings_.response_header_timeout_ms);
    DWORD redirect_policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    bool ok = api_->SetTimeouts(session, 30000, 30000, io_ms, io_ms) &&
              SetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, response_timeout) &&
              SetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, redirect_policy);
    if (!ok) {
      *err = WinErrorText(::GetLastError());
      api_->CloseHandle(session);
      return false;
    }
    // Both are refused by systems that predate them; the client then works
    // without gzip or keep-alive probes rather than not at all.
    DWORD gzip = WINHTTP_DECOMPRESSION_FLAG_GZIP;
    SetOption(session, WINHTTP_OPTION_DECOMPRESSION, gzip);
    struct {  // the layout of mstcpip.h's tcp_keepalive: on, idle time, interval (ms)
      ULONG onoff, keepalivetime, keepaliveinterval;
    } keepalive{1, 30000, 30000};
    SetOption(session, WINHTTP_OPTION_TCP_KEEPALIVE, keepalive);
    const WinHttp* api = api_;
    session_ = std::shared_ptr<void>(session, [api](void* h) { api->CloseHandle(h); });
    return true;
  }

  Settings settings_;
  const WinHttp* api_ = nullptr;
  std::shared_ptr<void> session_;
};

}  // namespace

std::unique_ptr<Client> NewWinHttp(const Settings& settings) { return std::make_unique<WinHttpClient>(settings); }

std::unique_ptr<Client> New() { return NewWinHttp(Settings{}); }

}  // namespace tolvane::httpclient
