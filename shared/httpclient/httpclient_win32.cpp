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
//   10 s fails, although the body as a whole has no limit.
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
// - redirects always followed, at most 10: WINHTTP_OPTION_REDIRECT_POLICY and
//   WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS.
// - no cookies: WINHTTP_DISABLE_COOKIES on every request.
#include <windows.h>
#include <winhttp.h>

#include <mutex>
#include <string>

#include "shared/os/win32.h"
#include "shared/httpclient/httpclient.h"
#include "shared/httpclient/httpclient_testing.h"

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
  static std::string load_error;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE dll = ::LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) {
      load_error = "cannot load winhttp.dll: " + WinErrorText(::GetLastError());
      return;
    }
    WinHttp a;
    if (Resolve(dll, "WinHttpOpen", &a.Open, &load_error) &&
        Resolve(dll, "WinHttpCloseHandle", &a.CloseHandle, &load_error) &&
        Resolve(dll, "WinHttpSetTimeouts", &a.SetTimeouts, &load_error) &&
        Resolve(dll, "WinHttpSetOption", &a.SetOption, &load_error) &&
        Resolve(dll, "WinHttpCrackUrl", &a.CrackUrl, &load_error) &&
        Resolve(dll, "WinHttpConnect", &a.Connect, &load_error) &&
        Resolve(dll, "WinHttpOpenRequest", &a.OpenRequest, &load_error) &&
        Resolve(dll, "WinHttpSendRequest", &a.SendRequest, &load_error) &&
        Resolve(dll, "WinHttpReceiveResponse", &a.ReceiveResponse, &load_error) &&
        Resolve(dll, "WinHttpQueryHeaders", &a.QueryHeaders, &load_error) &&
        Resolve(dll, "WinHttpReadData", &a.ReadData, &load_error)) {
      api = a;
    }
  });
  if (!load_error.empty()) {
    *err = load_error;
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

class WinHttpClient final : public Client {
 public:
  explicit WinHttpClient(TestOptions settings) : settings_(std::move(settings)) {}
  ~WinHttpClient() override {
    if (session_ != nullptr) api_->CloseHandle(session_);
  }

  bool Get(const std::string& url, Response* response, std::string* err) override {
    *response = Response{};
    if (session_ == nullptr && !Open(err)) return false;
    auto fail = [&] {
      *err = WinErrorText(::GetLastError());
      *response = Response{};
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

    Handle connection(api_, api_->Connect(session_, host.c_str(), parts.nPort, 0));
    if (!connection) return fail();
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    Handle request(api_, api_->OpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) return fail();

    DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
    if (!SetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, no_cookies)) return fail();
    // 10 is also WinHTTP's default, so a system that refuses the option
    // (Wine does) still stops at the same count.
    DWORD max_redirects = 10;
    SetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, max_redirects);
    if (!settings_.ca_file.empty() && flags != 0) {
      DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      if (!SetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, security)) return fail();
    }

    if (!api_->SendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !api_->ReceiveResponse(request.get(), nullptr)) {
      return fail();
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!api_->QueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail();
    }
    char buf[16384];
    for (;;) {
      DWORD got = 0;
      if (!api_->ReadData(request.get(), buf, sizeof(buf), &got)) return fail();
      if (got == 0) break;
      response->body.append(buf, got);
    }
    response->status = static_cast<int>(status);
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
    DWORD redirect_policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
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
    session_ = session;
    return true;
  }

  TestOptions settings_;  // the production values unless a test chose others
  const WinHttp* api_ = nullptr;
  HINTERNET session_ = nullptr;
};

}  // namespace

std::unique_ptr<Client> New() { return std::make_unique<WinHttpClient>(TestOptions{}); }

std::unique_ptr<Client> NewForTest(const TestOptions& options) { return std::make_unique<WinHttpClient>(options); }

}  // namespace tolvane::httpclient
