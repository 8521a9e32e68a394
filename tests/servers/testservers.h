// What the tests of the HTTP client and of the "ipInfo" gatherer need: the
// loopback servers of ipecho_server.py, and a few process-wide probes.
//
// The POSIX build starts the script itself, once per test program, and the
// script ends with the program. The Windows build runs under Wine, which
// cannot wait for or talk to a Linux process it starts, so there a CTest
// fixture starts the script and the environment variable
// TOLVANE_TEST_SERVERS names the file it wrote its ports to.
#pragma once

#include <string>

namespace tolvane::testservers {

struct Servers {
  int http = 0;       // the routes over plain HTTP
  int https = 0;      // the same routes over HTTPS
  int misnamed = 0;   // HTTPS with a certificate for another host name
  int silent = 0;     // accepts connections, never answers
  int closed = 0;     // nobody listens
  std::string ca_file;  // the authority of both HTTPS servers' certificates

  std::string HttpURL(const std::string& path) const { return URL("http", "127.0.0.1", http, path); }
  // By name: Wine's WinHTTP matches a certificate's DNS names only, never
  // its IP addresses.
  std::string HttpsURL(const std::string& path) const { return URL("https", "localhost", https, path); }
  static std::string URL(const std::string& scheme, const std::string& host, int port, const std::string& path) {
    return scheme + "://" + host + ":" + std::to_string(port) + path;
  }
};

// The servers, started on first use. Returns false with `err` when they
// cannot be reached.
bool Get(Servers* servers, std::string* err);

// Sets (or, with a null value, removes) an environment variable of this
// process.
void SetEnv(const char* name, const char* value);

// Whether this is the Windows build running under Wine, whose WinHTTP lacks
// a few things real Windows has (gzip decoding among them).
bool UnderWine();

// Whether the process has loaded the HTTP stack (libcurl, winhttp.dll).
bool HttpStackLoaded();

// POSIX: the tests' build of this tree's tolvane-helper-fetch (tests/fetch),
// which makes the requests (TestSettings::fetch_program); empty on Windows.
std::string FetchProgram();

// Reads the ports line the script writes.
bool Parse(const std::string& line, Servers* servers);

}  // namespace tolvane::testservers
