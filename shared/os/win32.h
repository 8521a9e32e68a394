// Helpers shared by the *_win32.cpp files of every module: text conversion at
// the Win32 boundary and the one place Win32 error codes become texts.
// Only Windows sources include this header.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <winternl.h>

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

// The calls by which files and folders are opened, created and judged on
// their handles, so that tests can stage what Wine never shows (a junction,
// a folder of another account's, an access list that lets others write).
// The defaults are the real calls; a null NtCreateFile is ntdll's, found
// when first needed (ntdll is no import of ours).
using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                          PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
struct FileCalls {
  NtCreateFileCall NtCreateFile = nullptr;
  decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx = ::GetFileInformationByHandleEx;
  decltype(&::GetSecurityInfo) GetSecurityInfo = ::GetSecurityInfo;
  decltype(&::SetSecurityInfo) SetSecurityInfo = ::SetSecurityInfo;
};
// Puts `calls` in use for every file operation that follows and returns
// the ones in use before. For tests, before any other thread uses files.
FileCalls UseFileCalls(const FileCalls& calls);
// The access list every directory MakePrivateDirs creates gets, in SDDL:
// full control for SYSTEM, Administrators and `user_sid`, inherited by
// what is made inside, nothing inherited from above.
std::wstring PrivateDirAccess(const std::wstring& user_sid);

// Why an account other than the administrators (SYSTEM, Administrators,
// TrustedInstaller), `me` and the owner could change the object `path`
// with this owner and access list; "" when none can. For OpenProgram and
// its tests (a list Wine's files never carry).
// `rights` are the ones that count as changing it (by default every kind of
// write, a folder's entries included).
constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER |
                                DELETE | GENERIC_WRITE | GENERIC_ALL;
std::string JudgeSecurity(PSID owner, PACL dacl, PSID me, const std::string& path, DWORD rights = kChangeRights);

// Whether the Users group may read and execute an object with this access
// list: what the entries for Users, Everyone, Authenticated Users and
// Interactive allow, less what those deny first, generic rights mapped to a
// file's own. For a program that the browsers of every account start.
bool UsersMayRun(PACL dacl);

}  // namespace tolvane::os
