// A program of its own: it must be the first thing in its process that asks
// for anything over HTTP.
#include <gtest/gtest.h>

#include <string>

#include "shared/httpclient/httpclient.h"
#include "tests/servers/testservers.h"

namespace tolvane::httpclient {
namespace {

// Windows loads WinHTTP with the first request; on POSIX the companion
// program makes every request, and the process never loads libcurl at all.
TEST(HttpClientLoading, OnlyTheFirstRequestLoadsTheStack) {
  ASSERT_FALSE(testservers::HttpStackLoaded());
  auto client = New();
  EXPECT_FALSE(testservers::HttpStackLoaded());
  Response r;
  std::string err;
  // Nobody listens on port 1: the request fails, but only after loading.
  EXPECT_FALSE(client->Get("http://127.0.0.1:1/v1/ip.json", &r, &err));
  EXPECT_NE(err, "");
  EXPECT_EQ(testservers::HttpStackLoaded(), testservers::FetchProgram().empty());
}

}  // namespace
}  // namespace tolvane::httpclient
