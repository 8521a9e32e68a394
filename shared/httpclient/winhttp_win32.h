// The Windows client (httpclient_win32.cpp): WinHTTP in this process. Only
// Windows sources include this header.
#pragma once

#include <memory>

#include "shared/httpclient/httpclient.h"
#include "shared/httpclient/settings.h"

namespace tolvane::httpclient {

// The WinHTTP client with `settings`. New() is the one with Settings{}.
std::unique_ptr<Client> NewWinHttp(const Settings& settings);

}  // namespace tolvane::httpclient
