// The tests' Windows client: the product's WinHTTP client with the test's
// settings.
#include "shared/httpclient/httpclient_testing.h"

#include "shared/httpclient/winhttp_win32.h"

namespace tolvane::httpclient {

std::unique_ptr<Client> NewForTest(const TestSettings& settings) { return NewWinHttp(settings); }

}  // namespace tolvane::httpclient
