// Helpers shared by the *_win32.cpp files of every module: text conversion at
// the Win32 boundary and the one place Win32 error codes become texts.
// Only Windows sources include this header.
#pragma once

#include <windows.h>
#include <aclapi.h>

#include <string>
#include <string_view>

namespace tolvane::os {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The system's message for `code` from its own message table, US English
// where it has one, trailing CR/LF removed; "winapi error #<code>" when the
// system has no message for it.
std::string WinErrorText(DWORD code);

// The address of `name` in the system DLL `dll`, which is loaded from the
// system directory only: never from beside the program, where anyone who
// can write a download folder could plant one. Only the DLLs Windows maps
// from its own known list may be imported directly; every other one comes
// through here, when it is first needed. Null with GetLastError set when
// the DLL or the function cannot be had. The DLL stays loaded.
FARPROC SystemProc(const wchar_t* dll, const char* name);

// The system calls MakePrivateDirs makes, passed in so that tests can stage
// what Wine cannot show (a junction, a directory of another account). The
// defaults are the real calls.
struct PrivateDirCalls {
  decltype(&::CreateDirectoryW) CreateDirectoryW = ::CreateDirectoryW;
  decltype(&::GetFileAttributesW) GetFileAttributesW = ::GetFileAttributesW;
  decltype(&::GetNamedSecurityInfoW) GetNamedSecurityInfoW = ::GetNamedSecurityInfoW;
};
bool MakePrivateDirsWith(const PrivateDirCalls& calls, const std::string& base, const std::string& path,
                         std::string* err);
// The access list every directory MakePrivateDirs creates gets, in SDDL:
// full control for SYSTEM, Administrators and `user_sid`, inherited by
// what is made inside, nothing inherited from above.
std::wstring PrivateDirAccess(const std::wstring& user_sid);

// Why an account other than the administrators (SYSTEM, Administrators,
// TrustedInstaller), `me` and the owner could change the object `path`
// with this owner and access list; "" when none can. For OpenProgram and
// its tests (a list Wine's files never carry).
std::string JudgeSecurity(PSID owner, PACL dacl, PSID me, const std::string& path);

}  // namespace tolvane::os
