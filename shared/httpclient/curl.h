// The libcurl client that tolvane-helper-fetch runs (POSIX only). It has
// every setting the header httpclient.h describes, with the values of
// `settings`.
#pragma once

#include <memory>
#include <string>

#include "shared/httpclient/httpclient.h"
#include "shared/httpclient/settings.h"

namespace tolvane::httpclient {

std::unique_ptr<Client> NewCurl(const Settings& settings);

// Whether `path` is a directory of certificates under OpenSSL's hash names:
// at least one entry named for a subject name's hash, eight lower-case hex
// digits, then a dot and a sequence number ("1234abcd.0"). A TLS library
// reads such a directory one certificate at a time, only those a handshake
// asks for. False for anything that is not a readable directory.
bool IsHashedCertificateDirectory(const std::string& path);

}  // namespace tolvane::httpclient
