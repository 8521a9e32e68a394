// Helpers shared by the *_win32.cpp files of every module: text conversion at
// the Win32 boundary and the one place Win32 error codes become texts.
// Only Windows sources include this header.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tolvane::os {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The system's message for `code` from its own message table, US English
// where it has one, trailing CR/LF removed; "winapi error #<code>" when the
// system has no message for it.
std::string WinErrorText(DWORD code);

}  // namespace tolvane::os
