// The helper's side of the companion program: what it makes of a companion
// that is missing, hangs, says too much or says nothing sensible. The real
// companion's requests are httpclient_test's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "shared/httpclient/httpclient.h"
#include "shared/httpclient/httpclient_testing.h"

namespace tolvane::httpclient {
namespace {

using testing::StartsWith;

class CompanionTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tolvane-companion-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // A shell script standing in for tolvane-helper-fetch.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }

  std::string Ask(const std::string& program, Response* r, int deadline_ms = kRequestDeadlineMs) {
    TestSettings o;
    o.fetch_program = program;
    o.request_deadline_ms = deadline_ms;
    std::string err;
    EXPECT_FALSE(NewForTest(o)->Get("https://echo.test/v1/ip.json", r, &err));
    EXPECT_EQ(r->body, "");
    return err;
  }

  std::string dir_;
};

TEST_F(CompanionTest, NamesWhatWentWrong) {
  const struct Case {
    std::string script;
    std::string error;
  } cases[] = {
      {"", "tolvane-helper-fetch: cannot start " + dir_ + "/tolvane-helper-fetch: No such file or directory"},
      {"exit 3", "tolvane-helper-fetch: exit status 3"},
      {"kill -9 $$", "tolvane-helper-fetch: killed by signal 9"},
      {"echo hello", "tolvane-helper-fetch: answer not understood"},
      {"printf 'ok 2000\\n{}'", "tolvane-helper-fetch: answer not understood"},
      {"printf 'error\\nno route to host'", "no route to host"},
      // More than a capped body and its status line.
      {"head -c 70000 /dev/zero | tr '\\\\0' ' ' | sed '1s/^/ok 200\\n/'",
       "tolvane-helper-fetch: answer longer than 65600 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string program =
        c.script.empty() ? dir_ + "/tolvane-helper-fetch" : Script("tolvane-helper-fetch", c.script);
    Response r;
    EXPECT_EQ(Ask(program, &r), c.error);
    ::unlink(program.c_str());
  }
}

// A companion that never answers is killed a few seconds past the request's
// deadline; one that answers gets nothing in its environment.
TEST_F(CompanionTest, KillsAHungCompanionAndGivesItNoEnvironment) {
  Response r;
  EXPECT_EQ(Ask(Script("tolvane-helper-fetch", "exec sleep 600"), &r, 200),
            "tolvane-helper-fetch: no answer within 5200 ms");

  ::setenv("https_proxy", "http://127.0.0.1:1", 1);
  TestSettings o;
  o.fetch_program = Script("env-fetch", R"sh(printf 'ok 200\n%s|%s' "$(env | grep -v '^PWD=' | grep -v '^SHLVL=' | grep -v '^_=')" "$*")sh");
  std::string err;
  ASSERT_TRUE(NewForTest(o)->Get("https://echo.test/v1/ip.json", &r, &err)) << err;
  EXPECT_THAT(r.body, StartsWith("|get https://echo.test/v1/ip.json "));
  EXPECT_EQ(r.status, 200);
  ::unsetenv("https_proxy");
}

}  // namespace
}  // namespace tolvane::httpclient
