#include "internal/application/ipinfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/application/addresses.h"
#include "internal/application/application.h"
#include "shared/httpclient/httpclient_testing.h"
#include "tests/servers/testservers.h"

namespace tolvane::application {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;

// A client that answers every request the same way and remembers the URLs.
class FakeClient final : public httpclient::Client {
 public:
  FakeClient(std::string body, std::string fail = "") : body_(std::move(body)), fail_(std::move(fail)) {}
  bool Get(const std::string& url, httpclient::Response* response, std::string* err) override {
    urls.push_back(url);
    if (!fail_.empty()) {
      *err = fail_;
      return false;
    }
    response->status = 200;
    response->body = body_;
    return true;
  }
  std::vector<std::string> urls;

 private:
  std::string body_;
  std::string fail_;
};

AddressLister Listing(std::vector<std::string> entries) {
  return [entries](std::vector<std::string>* out, std::string*) {
    *out = entries;
    return true;
  };
}

AddressLister FailingListing(std::string why) {
  return [why](std::vector<std::string>*, std::string* err) {
    *err = why;
    return false;
  };
}

const char kURL[] = "https://echo.test/v1/ip.json";

TEST(GatherIPInfo, ReadsTheFirstJsonValueOfTheAnswer) {
  const struct Case {
    std::string body;
    std::string wan_ip;
    std::vector<std::string> errors;
  } cases[] = {
      {R"({"ip":"203.0.113.7"})", "203.0.113.7", {}},
      {R"(  {"ip":"2001:db8::7"} )", "2001:db8::7", {}},
      {R"({"IP":"198.51.100.23"})", "198.51.100.23", {}},
      {R"({"iP":"192.0.2.1","ip":"192.0.2.2"})", "192.0.2.2", {}},
      {R"({"ip":"not an address at all"})", "", {R"(the IP-echo answer's "ip" is not an IP address: "not an address at all")"}},
      {R"({"ip":""})", "", {}},
      {R"({"ip":"203.0.113.7","country":{"code":"NO"}})", "203.0.113.7", {}},
      // Only the first value is read.
      {R"({"ip":"203.0.113.7"} trailing <html>)", "203.0.113.7", {}},
      {R"({"ip":"203.0.113.7"}{"ip":"other"})", "203.0.113.7", {}},
      {R"({"error":"internal"})", "", {}},
      {R"({"ip":null})", "", {}},
      {"null", "", {}},
      {"", "", {"EOF"}},
      {" \r\n\t ", "", {"EOF"}},
      {R"({"ip":"203.0.113.7",)", "", {"unexpected EOF"}},
      {R"({"ip":"203.0)", "", {"unexpected EOF"}},
      {"<html><body>Bad gateway</body></html>", "", {"invalid character '<' looking for beginning of value"}},
      {R"({"ip":42})", "", {"json: cannot unmarshal number into field \"ip\" of type string"}},
      {R"({"ip":true})", "", {"json: cannot unmarshal bool into field \"ip\" of type string"}},
      {R"({"ip":["203.0.113.7"]})", "", {"json: cannot unmarshal array into field \"ip\" of type string"}},
      {R"({"ip":"203.0.113.7","IP":1})", "203.0.113.7",
       {"json: cannot unmarshal number into field \"ip\" of type string"}},
      {R"(["203.0.113.7"])", "", {"json: cannot unmarshal array into value of type IPResponse"}},
      {R"("203.0.113.7")", "", {"json: cannot unmarshal string into value of type IPResponse"}},
      {"42", "", {"json: cannot unmarshal number into value of type IPResponse"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeClient client(c.body);
    std::vector<std::string> errors;
    IPInfo info = GatherIPInfo(Listing({"10.0.0.2/8"}), client, kURL, &errors);
    EXPECT_EQ(info.WanIP, c.wan_ip);
    EXPECT_EQ(errors, c.errors);
    EXPECT_THAT(info.LocalIps, ElementsAre("10.0.0.2/8"));
  }
}

TEST(IsAddressLiteral, TakesIPv4AndIPv6TextOnly) {
  const struct Case {
    const char* text;
    bool address;
  } cases[] = {
      {"203.0.113.7", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"2001:db8::7", true},
      {"2001:DB8:0:0:0:0:0:7", true},
      {"::", true},
      {"::1", true},
      {"fe80::", true},
      {"::ffff:192.0.2.1", true},
      {"64:ff9b::192.0.2.1", true},
      {"1:2:3:4:5:6:192.0.2.1", true},
      {"1:2:3:4:5:6:7::", true},
      {"", false},
      {"203.0.113", false},
      {"203.0.113.7.1", false},
      {"256.0.113.7", false},
      {"203.0.113.07", false},
      {"203.0.113.7 ", false},
      {" 203.0.113.7", false},
      {"203.0.113.7/24", false},
      {"203.0.113.-7", false},
      {"example.com", false},
      {"localhost", false},
      {"2001:db8:::7", false},
      {"2001:db8::7::1", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7", false},
      {"1:2:3:4:5:6:7:8::", false},
      {"12345::1", false},
      {"fe80::1%eth0", false},
      {"[::1]", false},
      {":1::", false},
      {"::ffff:192.0.2", false},
      {"1:2:3:4:5:6:7:192.0.2.1", false},
      {"<b>not an address</b>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAddressLiteral(c.text), c.address) << c.text;
  }
}

// A long value is repeated only in part, and never cut inside a character.
TEST(GatherIPInfo, QuotesALongNonAddressInPart) {
  std::string accented = "x";
  for (int i = 0; i < 50000; ++i) accented += "\u00e9";
  const struct Case {
    std::string value;
    std::string excerpt;
  } cases[] = {
      {std::string(100000, 'x'), std::string(64, 'x')},
      {accented, accented.substr(0, 63)},
  };
  for (const Case& c : cases) {
    FakeClient client(R"({"ip":")" + c.value + R"("})");
    std::vector<std::string> errors;
    IPInfo info = GatherIPInfo(Listing({}), client, kURL, &errors);
    EXPECT_EQ(info.WanIP, "");
    EXPECT_THAT(errors, ElementsAre(R"(the IP-echo answer's "ip" is not an IP address: ")" + c.excerpt + R"("...)"));
  }
}

// Listing, building, sending, reading: one error per failed step, in that
// order; a failed step leaves its fact empty and the others go on.
TEST(GatherIPInfo, ReportsEachFailedStepInOrder) {
  {
    FakeClient client("", "connection refused");
    std::vector<std::string> errors;
    IPInfo info = GatherIPInfo(FailingListing("route ip+net: getadaptersaddresses: Access is denied."), client,
                               kURL, &errors);
    EXPECT_THAT(info.LocalIps, IsEmpty());
    EXPECT_EQ(info.WanIP, "");
    EXPECT_THAT(errors, ElementsAre("route ip+net: getadaptersaddresses: Access is denied.",
                                    "Get \"https://echo.test/v1/ip.json\": connection refused"));
  }
  {
    FakeClient client(R"({"ip":"203.0.113.7"})");
    std::vector<std::string> errors;
    IPInfo info = GatherIPInfo(FailingListing(kUnsupportedFamily), client, kURL, &errors);
    EXPECT_THAT(info.LocalIps, IsEmpty());
    EXPECT_EQ(info.WanIP, "203.0.113.7");
    EXPECT_THAT(errors, ElementsAre(kUnsupportedFamily));
  }
  {
    FakeClient client("<html>");
    std::vector<std::string> errors;
    GatherIPInfo(FailingListing("listing failed"), client, kURL, &errors);
    EXPECT_THAT(errors, ElementsAre("listing failed", "invalid character '<' looking for beginning of value"));
  }
  {
    FakeClient client("", "never asked");
    std::vector<std::string> errors;
    IPInfo info = GatherIPInfo(Listing({"::1/128", "127.0.0.1/8"}), client, "ftp://echo.test/v1/ip.json", &errors);
    EXPECT_THAT(info.LocalIps, ElementsAre("::1/128", "127.0.0.1/8"));
    EXPECT_THAT(errors, ElementsAre("invalid URL \"ftp://echo.test/v1/ip.json\": the scheme is not http or https"));
    EXPECT_THAT(client.urls, IsEmpty());
  }
}

TEST(GetIPInfo, ListsThisMachineAndAsksTheIPEchoService) {
  FakeClient client(R"({"ip":"192.0.2.1"})");
  std::vector<std::string> errors;
  IPInfo info = GetIPInfo(client, &errors);
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_THAT(info.LocalIps, testing::Contains("127.0.0.1/8"));
  EXPECT_EQ(info.WanIP, "192.0.2.1");
  EXPECT_THAT(client.urls, ElementsAre(IPEchoURL()));
  // https://<host>/v1/ip.json, the host a build setting.
  const std::string url = IPEchoURL();
  ASSERT_THAT(url, AllOf(StartsWith("https://"), EndsWith("/v1/ip.json")));
  const std::string host = url.substr(8, url.size() - 8 - 11);
  EXPECT_NE(host, "");
  EXPECT_EQ(host.find_first_of("/?#@"), std::string::npos);
}

// The same against real servers on loopback, through the real client.
class GatherIPInfoOverHttp : public testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    if (!testservers::Get(&servers_, &err)) GTEST_FAIL() << err;
  }

  // Through a client that trusts the servers' authority; `header_ms` short
  // for a server that never answers.
  IPInfo Gather(const std::string& url, std::vector<std::string>* errors, int header_ms = 10000) {
    httpclient::TestSettings o;
    o.ca_file = servers_.ca_file;
    o.response_header_timeout_ms = header_ms;
    o.tls_handshake_timeout_ms = header_ms;
    o.fetch_program = testservers::FetchProgram();
    auto client = httpclient::NewForTest(o);
    return GatherIPInfo(Listing({"192.168.1.20/24"}), *client, url, errors);
  }

  testservers::Servers servers_;
};

TEST_F(GatherIPInfoOverHttp, AcceptsAnyStatusAndDecodesTheBody) {
  const struct Case {
    std::string path;
    std::string wan_ip;
    std::vector<std::string> errors;
  } cases[] = {
      {"/v1/ip.json", "203.0.113.7", {}},
      {"/500-json/v1/ip.json", "", {}},
      {"/500-html/v1/ip.json", "", {"invalid character '<' looking for beginning of value"}},
      {"/empty/v1/ip.json", "", {"EOF"}},
      {"/caps/v1/ip.json", "198.51.100.23", {}},
      {"/number/v1/ip.json", "", {"json: cannot unmarshal number into field \"ip\" of type string"}},
      {"/redirect/v1/ip.json", "203.0.113.7", {}},
      {"/not-address/v1/ip.json", "", {R"(the IP-echo answer's "ip" is not an IP address: "<b>not an address</b>")"}},
      {"/gzip/v1/ip.json", testservers::UnderWine() ? "192.0.2.98" : "192.0.2.99", {}},
  };
  for (const Case& c : cases) {
    for (const std::string& url : {servers_.HttpURL(c.path), servers_.HttpsURL(c.path)}) {
      SCOPED_TRACE(url);
      std::vector<std::string> errors;
      IPInfo info = Gather(url, &errors);
      EXPECT_EQ(info.WanIP, c.wan_ip);
      EXPECT_EQ(errors, c.errors);
      EXPECT_THAT(info.LocalIps, ElementsAre("192.168.1.20/24"));
    }
  }
}

TEST_F(GatherIPInfoOverHttp, ReportsWhatKeptTheAnswerAway) {
  const std::string urls[] = {
      testservers::Servers::URL("https", "127.0.0.1", servers_.closed, "/v1/ip.json"),  // nobody listens
      testservers::Servers::URL("http", "127.0.0.1", servers_.silent, "/v1/ip.json"),   // no headers come
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    std::vector<std::string> errors;
    IPInfo info = Gather(url, &errors, 300);
    EXPECT_EQ(info.WanIP, "");
    EXPECT_THAT(info.LocalIps, ElementsAre("192.168.1.20/24"));
    ASSERT_THAT(errors, SizeIs(1));
    EXPECT_THAT(errors[0], StartsWith("Get \"" + url + "\": "));
    EXPECT_GT(errors[0].size(), url.size() + 8);  // the client's reason follows
  }
}

TEST_F(GatherIPInfoOverHttp, IgnoresProxyEnvironment) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(servers_.closed);
  const char* names[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  for (const char* name : names) testservers::SetEnv(name, dead.c_str());
  for (const std::string& url : {servers_.HttpURL("/v1/ip.json"), servers_.HttpsURL("/v1/ip.json")}) {
    SCOPED_TRACE(url);
    std::vector<std::string> errors;
    EXPECT_EQ(Gather(url, &errors).WanIP, "203.0.113.7");
    EXPECT_THAT(errors, IsEmpty());
  }
  for (const char* name : names) testservers::SetEnv(name, nullptr);
}

}  // namespace
}  // namespace tolvane::application
