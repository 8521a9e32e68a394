// Which directories the libcurl client takes for a hashed certificate
// directory, and so trusts in place of the CA bundle. The requests
// themselves, against such a directory and without one, are the
// fetch-trust-store test's (tests/fetch).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "shared/httpclient/curl.h"

namespace tolvane::httpclient {
namespace {

TEST(HashedCertificateDirectory, TakesOnlyADirectoryWithAHashName) {
  char top[] = "/tmp/tolvane-hashed-XXXXXX";
  ASSERT_NE(::mkdtemp(top), nullptr);
  const struct Case {
    const char* what;
    std::vector<std::string> entries;  // files made in the directory
    bool hashed;
  } cases[] = {
      {"empty", {}, false},
      {"a bundle and other files", {"ca-certificates.crt", "README", "java"}, false},
      {"one hash name", {"1234abcd.0"}, true},
      {"a hash name beside the bundle", {"ca-certificates.crt", "ffffffff.0", "Some_CA.pem"}, true},
      {"a later sequence number", {"00c0ffee.17"}, true},
      {"upper-case hex", {"1234ABCD.0"}, false},
      {"seven digits", {"1234abc.0"}, false},
      {"nine digits", {"1234abcde.0"}, false},
      {"not hex", {"1234abcg.0"}, false},
      {"no sequence number", {"1234abcd."}, false},
      {"a revocation list", {"1234abcd.r0"}, false},
      {"a suffix after the number", {"1234abcd.0.pem"}, false},
      {"a prefix", {"x1234abcd.0"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = std::string(top) + "/" + std::to_string(n++);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    for (const std::string& e : c.entries) std::ofstream(dir + "/" + e) << "x\n";
    EXPECT_EQ(IsHashedCertificateDirectory(dir), c.hashed);
  }
  // What is no readable directory.
  const std::string file = std::string(top) + "/1234abcd.0";
  std::ofstream(file) << "x\n";
  EXPECT_FALSE(IsHashedCertificateDirectory(file));
  EXPECT_FALSE(IsHashedCertificateDirectory(std::string(top) + "/missing"));
  EXPECT_FALSE(IsHashedCertificateDirectory(""));
  std::system(("rm -rf " + std::string(top)).c_str());
}

}  // namespace
}  // namespace tolvane::httpclient
