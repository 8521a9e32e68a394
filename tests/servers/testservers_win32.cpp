#include <windows.h>

#include <fstream>
#include <string>

#include "shared/os/win32.h"
#include "tests/servers/testservers.h"

namespace tolvane::testservers {

bool Get(Servers* servers, std::string* err) {
  wchar_t path[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"TOLVANE_TEST_SERVERS", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    *err = "TOLVANE_TEST_SERVERS is not set: run these tests through ctest, whose fixture starts the servers";
    return false;
  }
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || !Parse(line, servers)) {
    *err = "cannot read the test servers' ports from " + os::Narrow(path);
    return false;
  }
  return true;
}

void SetEnv(const char* name, const char* value) {
  ::SetEnvironmentVariableW(os::Widen(name).c_str(), value ? os::Widen(value).c_str() : nullptr);
}

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool HttpStackLoaded() { return ::GetModuleHandleW(L"winhttp.dll") != nullptr; }

std::string FetchProgram() { return ""; }

}  // namespace tolvane::testservers
