// The Windows identity lookups with every system call they make passed in,
// so that tests can make any of them fail with a chosen code. The defaults
// are the real calls. Only Windows sources include this header.
#pragma once

#include <windows.h>
#include <sddl.h>
#include <userenv.h>

#include <string>

namespace tolvane::application {

// The fixed name in front of every machine-GUID error.
inline constexpr char kMachineIDPrefix[] = "machineid: ";

// GetUserProfileDirectoryW from userenv.dll, loaded from the system
// directory when first called (userenv.dll is not one of the DLLs Windows
// maps from its known list, so it is never imported).
BOOL WINAPI SystemGetUserProfileDirectoryW(HANDLE token, LPWSTR dir, LPDWORD size);

struct WinIdentityCalls {
  decltype(&::GetComputerNameExW) GetComputerNameExW = ::GetComputerNameExW;
  decltype(&::OpenProcessToken) OpenProcessToken = ::OpenProcessToken;
  decltype(&::GetTokenInformation) GetTokenInformation = ::GetTokenInformation;
  decltype(&::ConvertSidToStringSidW) ConvertSidToStringSidW = ::ConvertSidToStringSidW;
  decltype(&::GetUserProfileDirectoryW) GetUserProfileDirectoryW = SystemGetUserProfileDirectoryW;
  decltype(&::LookupAccountSidW) LookupAccountSidW = ::LookupAccountSidW;
  decltype(&::CloseHandle) CloseHandle = ::CloseHandle;
  decltype(&::RegOpenKeyExW) RegOpenKeyExW = ::RegOpenKeyExW;
  decltype(&::RegQueryValueExW) RegQueryValueExW = ::RegQueryValueExW;
  decltype(&::RegCloseKey) RegCloseKey = ::RegCloseKey;
};

bool LookupHostname(const WinIdentityCalls& os, std::string* name, std::string* err);
bool LookupUser(const WinIdentityCalls& os, std::string* name, std::string* err);
bool ReadMachineGuid(const WinIdentityCalls& os, std::string* id, std::string* err);

}  // namespace tolvane::application
