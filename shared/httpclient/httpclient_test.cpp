#include "shared/httpclient/httpclient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "shared/os/os.h"
#include "shared/httpclient/httpclient_testing.h"
#include "tests/servers/testservers.h"

// Failure texts are the stack's own: libcurl's words on POSIX, the system's
// text for a WinHTTP code on Windows (os::ErrorText of the code; under
// Wine "winapi error #<code>"). Each expectation names both; only one of
// them can match on a given platform.
namespace tolvane::httpclient {
namespace {

using os::ErrorText;
using testing::AnyOf;
using testing::Eq;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr int kWinHttpTimeout = 12002;             // ERROR_WINHTTP_TIMEOUT
constexpr int kWinHttpCannotConnect = 12029;       // ERROR_WINHTTP_CANNOT_CONNECT
constexpr int kWinHttpUnrecognizedScheme = 12006;  // ERROR_WINHTTP_UNRECOGNIZED_SCHEME
constexpr int kWinHttpRedirectFailed = 12156;      // ERROR_WINHTTP_REDIRECT_FAILED
constexpr int kWinHttpInvalidCA = 12045;           // ERROR_WINHTTP_SECURE_INVALID_CA
constexpr int kWinHttpInvalidCN = 12038;           // ERROR_WINHTTP_SECURE_CERT_CN_INVALID
constexpr int kWinHttpSecureFailure = 12175;       // ERROR_WINHTTP_SECURE_FAILURE
// Wine differs: it passes a socket's timeout through and reports every
// failed handshake or certificate check as a secure channel error.
constexpr int kWsaTimedOut = 10060;                // WSAETIMEDOUT
constexpr int kWinHttpSecureChannel = 12157;       // ERROR_WINHTTP_SECURE_CHANNEL_ERROR

// The production client's settings; on POSIX with this build tree's
// companion program (its tests' build, told the same settings).
std::unique_ptr<Client> Production() {
  TestSettings o;
  o.fetch_program = testservers::FetchProgram();
  return NewForTest(o);
}

class HttpClientTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    if (!testservers::Get(&servers_, &err)) GTEST_FAIL() << err;
  }

  // A client that trusts the servers' test authority.
  static std::unique_ptr<Client> Trusting(int header_ms = 10000, int handshake_ms = 10000,
                                          int deadline_ms = kRequestDeadlineMs) {
    TestSettings o;
    o.ca_file = servers_.ca_file;
    o.response_header_timeout_ms = header_ms;
    o.tls_handshake_timeout_ms = handshake_ms;
    o.request_deadline_ms = deadline_ms;
    o.fetch_program = testservers::FetchProgram();
    return NewForTest(o);
  }

  static testservers::Servers servers_;
};
testservers::Servers HttpClientTest::servers_;

TEST_F(HttpClientTest, ReadsStatusAndBodyOverHttpAndHttps) {
  const struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/v1/ip.json", 200, R"({"ip":"203.0.113.7"})"},
      {"/500-json/v1/ip.json", 500, R"({"error":"internal"})"},
      {"/500-html/v1/ip.json", 500, "<html><body><h1>500 Internal Server Error</h1></body></html>"},
      {"/empty/v1/ip.json", 200, ""},
      {"/redirect/v1/ip.json", 200, R"({"ip":"203.0.113.7"})"},
      {"/hops/10/v1/ip.json", 200, R"({"ip":"203.0.113.7"})"},
      // Wine's WinHTTP neither asks for gzip nor decodes it.
      {"/gzip/v1/ip.json", 200, testservers::UnderWine() ? R"({"ip":"192.0.2.98"})" : R"({"ip":"192.0.2.99"})"},
      {"/nowhere", 404, "not found"},
  };
  auto client = Trusting();
  for (const Case& c : cases) {
    for (const std::string& url : {servers_.HttpURL(c.path), servers_.HttpsURL(c.path)}) {
      SCOPED_TRACE(url);
      Response r;
      std::string err;
      ASSERT_TRUE(client->Get(url, &r, &err)) << err;
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST_F(HttpClientTest, StopsAfterTenRedirects) {
  auto client = Trusting();
  Response r;
  r.status = 7;
  std::string err;
  EXPECT_FALSE(client->Get(servers_.HttpURL("/hops/11/v1/ip.json"), &r, &err));
  EXPECT_THAT(err, AnyOf(Eq("Number of redirects hit maximum amount: Maximum (10) redirects followed"),
                         Eq(ErrorText(kWinHttpRedirectFailed))));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "");
}

// The request as the server saw it after a redirect that set a cookie: no
// cookie comes back, the version is 1.1, and gzip is asked for.
TEST_F(HttpClientTest, SendsHttp11WithoutCookies) {
  auto client = Trusting();
  Response r;
  std::string err;
  ASSERT_TRUE(client->Get(servers_.HttpsURL("/set-cookie/v1/ip.json"), &r, &err)) << err;
  EXPECT_THAT(r.body, HasSubstr(R"("version": "HTTP/1.1")"));
  EXPECT_THAT(r.body, Not(HasSubstr("Cookie")));
  EXPECT_THAT(r.body, Not(HasSubstr("session=abc")));
  // No header of our own: libcurl sends no user agent unless told to;
  // WinHTTP needs an agent name for its session, and sends that.
  if (testservers::UnderWine()) {
    EXPECT_THAT(r.body, HasSubstr(R"(["User-Agent", "tolvane-helper"])"));
  } else {
    EXPECT_THAT(r.body, Not(HasSubstr("User-Agent")));
  }
  if (!testservers::UnderWine()) {  // Wine's WinHTTP cannot decode gzip, so does not ask for it
    EXPECT_THAT(r.body, HasSubstr(R"(["Accept-Encoding", "gzip")"));
  }
}

// Production clients trust only the system store, which does not know the
// test authority; and even a trusting client checks the host name.
TEST_F(HttpClientTest, VerifiesCertificateAndHostName) {
  {
    auto client = Production();
    Response r;
    std::string err;
    EXPECT_FALSE(client->Get(servers_.HttpsURL("/v1/ip.json"), &r, &err));
    EXPECT_THAT(err, AnyOf(Eq("SSL peer certificate or SSH remote key was not OK: SSL certificate problem: "
                              "unable to get local issuer certificate"),
                           Eq(ErrorText(kWinHttpInvalidCA)), Eq(ErrorText(kWinHttpSecureFailure)),
                           Eq(ErrorText(kWinHttpSecureChannel))));
  }
  {
    auto client = Trusting();
    Response r;
    std::string err;
    EXPECT_FALSE(client->Get(testservers::Servers::URL("https", "localhost", servers_.misnamed, "/v1/ip.json"), &r,
                             &err));
    EXPECT_THAT(err, AnyOf(Eq("SSL peer certificate or SSH remote key was not OK: SSL: no alternative certificate "
                              "subject name matches target host name 'localhost'"),
                           Eq(ErrorText(kWinHttpInvalidCN)), Eq(ErrorText(kWinHttpSecureFailure)),
                           Eq(ErrorText(kWinHttpSecureChannel))));
  }
}

TEST_F(HttpClientTest, ReportsRefusedConnection) {
  auto client = Trusting();
  Response r;
  std::string err;
  EXPECT_FALSE(client->Get(testservers::Servers::URL("https", "127.0.0.1", servers_.closed, "/v1/ip.json"), &r,
                           &err));
  EXPECT_THAT(err, AnyOf(StartsWith("Couldn't connect to server: Failed to connect to 127.0.0.1 port " +
                                    std::to_string(servers_.closed) + " after "),
                         Eq(ErrorText(kWinHttpCannotConnect))));
}

TEST_F(HttpClientTest, GivesUpWaitingForHeadersAndHandshake) {
  auto client = Trusting(300, 300);
  Response r;
  std::string err;
  EXPECT_FALSE(client->Get(testservers::Servers::URL("http", "127.0.0.1", servers_.silent, "/v1/ip.json"), &r,
                           &err));
  EXPECT_THAT(err, AnyOf(Eq("Timeout was reached: no response headers within 300 ms of the request"),
                         Eq(ErrorText(kWinHttpTimeout)), Eq(ErrorText(kWsaTimedOut))));
  EXPECT_FALSE(client->Get(testservers::Servers::URL("https", "localhost", servers_.silent, "/v1/ip.json"), &r,
                           &err));
  EXPECT_THAT(err, AnyOf(Eq("Timeout was reached: TLS handshake not completed within 300 ms"),
                         Eq(ErrorText(kWinHttpTimeout)), Eq(ErrorText(kWinHttpSecureChannel))));
}

// The header limit ends with the headers: a body may take its time.
TEST_F(HttpClientTest, LetsTheBodyTakeLongerThanTheHeaderLimit) {
  auto client = Trusting(700);  // the body comes 2 s after the headers
  Response r;
  std::string err;
  ASSERT_TRUE(client->Get(servers_.HttpURL("/slow-body/v1/ip.json"), &r, &err)) << err;
  EXPECT_EQ(r.body, R"({"ip":"203.0.113.8"})");
}

// A server that sends a byte now and then (every 0.25 s, for a minute) keeps
// every per-step limit happy; the one deadline for the whole request ends it.
TEST_F(HttpClientTest, EndsATrickleAtTheRequestDeadline) {
  auto client = Trusting(10000, 10000, 1500);
  for (const std::string path : {"/trickle-body/v1/ip.json", "/trickle-headers/v1/ip.json"}) {
    for (const std::string& url : {servers_.HttpURL(path), servers_.HttpsURL(path)}) {
      SCOPED_TRACE(url);
      Response r;
      std::string err;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(client->Get(url, &r, &err));
      EXPECT_THAT(err, AnyOf(Eq("Timeout was reached: " + DeadlineText(1500)), Eq(DeadlineText(1500))));
      EXPECT_EQ(r.body, "");
      // Far less than the minute the server would go on for.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
  }
}

// The cap counts decoded bytes: a gzip answer of a few hundred KiB that
// inflates to 256 MiB fails like a plain body of 512 MiB. (Wine does not
// decode gzip; there the encoded bytes alone pass the cap.)
TEST_F(HttpClientTest, CapsTheDecodedBody) {
  auto client = Trusting();
  for (const std::string path : {"/gzip-bomb/v1/ip.json", "/huge/v1/ip.json", "/bytes/65537/v1/ip.json"}) {
    for (const std::string& url : {servers_.HttpURL(path), servers_.HttpsURL(path)}) {
      SCOPED_TRACE(url);
      Response r;
      std::string err;
      EXPECT_FALSE(client->Get(url, &r, &err));
      EXPECT_EQ(err, BodyTooLongText());
      EXPECT_EQ(r.body, "");
    }
  }
  Response r;
  std::string err;
  ASSERT_TRUE(client->Get(servers_.HttpURL("/bytes/65536/v1/ip.json"), &r, &err)) << err;
  EXPECT_EQ(r.body, std::string(kMaxBody, ' '));
}

TEST_F(HttpClientTest, RefusesARedirectFromHttpsToHttp) {
  auto client = Trusting();
  // Straight from https, and from http by way of https.
  for (const std::string& url : {servers_.HttpsURL("/to-http/v1/ip.json"), servers_.HttpURL("/via-https/v1/ip.json")}) {
    SCOPED_TRACE(url);
    Response r;
    std::string err;
    EXPECT_FALSE(client->Get(url, &r, &err));
    if (testservers::UnderWine()) {
      // Wine's WinHTTP now and then leaves the refused answer's headers
      // unreadable (ERROR_WINHTTP_INCORRECT_HANDLE_STATE), so that the
      // client cannot see where it pointed: refused all the same.
      EXPECT_THAT(err, AnyOf(Eq(kDowngradeRefused), Eq(ErrorText(kWinHttpRedirectFailed))));
    } else {
      EXPECT_EQ(err, kDowngradeRefused);
    }
    EXPECT_EQ(r.body, "");
  }
}

TEST_F(HttpClientTest, IgnoresProxyEnvironment) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(servers_.closed);
  const char* names[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  for (const char* name : names) testservers::SetEnv(name, dead.c_str());
  auto client = Trusting();
  for (const std::string& url : {servers_.HttpURL("/v1/ip.json"), servers_.HttpsURL("/v1/ip.json")}) {
    SCOPED_TRACE(url);
    Response r;
    std::string err;
    EXPECT_TRUE(client->Get(url, &r, &err)) << err;
    EXPECT_EQ(r.body, R"({"ip":"203.0.113.7"})");
  }
  for (const char* name : names) testservers::SetEnv(name, nullptr);
}

TEST(HttpClient, RejectsOtherSchemes) {
  auto client = Production();
  Response r;
  std::string err;
  EXPECT_FALSE(client->Get("ftp://127.0.0.1/v1/ip.json", &r, &err));
  EXPECT_THAT(err, AnyOf(Eq("Unsupported protocol: Protocol \"ftp\" not supported or disabled in libcurl"),
                         Eq(ErrorText(kWinHttpUnrecognizedScheme))));
}

}  // namespace
}  // namespace tolvane::httpclient
