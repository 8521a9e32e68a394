/*
 * Reads and stores the installer's text values in the product's registry key. Both functions open
 * the 64-bit view, so a 32-bit process sees the same key, and both turn a registry error into text
 * in err. A missing key makes the read fail but lets the update succeed without storing anything.
 */
#include <windows.h>

#include "cmd/admin/installer_values.h"
#include "shared/os/win32.h"

namespace tolvane::admin {
namespace {
constexpr const char* kProductKey = "Software\\Tolvane\\tolvane-helper";
}  // namespace

bool ReadInstallerValues(std::map<std::string, std::string>* values, std::string* err) {
  values->clear();
  HKEY key = nullptr;
  LSTATUS rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, os::Widen(kProductKey).c_str(), 0,
                               KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
  if (rc != ERROR_SUCCESS) {
    *err = std::string("open HKLM\\") + kProductKey + ": " + os::WinErrorText(static_cast<DWORD>(rc));
    return false;
  }
  for (DWORD i = 0;; ++i) {
    // Names and texts beyond these bounds are not the installer's.
    wchar_t name[256];
    // Set anew on each turn, because RegEnumValueW overwrites both lengths with what it found.
    DWORD name_len = 256, type = 0;
    std::wstring data(4096, L'\0');
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    rc = ::RegEnumValueW(key, i, name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // A name or text too long for the buffers also ends here and fails the whole read.
    if (rc != ERROR_SUCCESS) {
      ::RegCloseKey(key);
      *err = std::string("read HKLM\\") + kProductKey + ": " + os::WinErrorText(static_cast<DWORD>(rc));
      return false;
    }
    if (type != REG_SZ) continue;
    // size is in bytes: 8 bytes make 4 characters, and any closing nulls are then stripped.
    data.resize(size / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    (*values)[os::Narrow(std::wstring_view(name, name_len))] = os::Narrow(data);
  }
  ::RegCloseKey(key);
  return true;
}

bool UpdateInstallerValue(const std::string& name, const std::string& value, std::string* err) {
  HKEY key = nullptr;
  LSTATUS rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, os::Widen(kProductKey).c_str(), 0,
                               KEY_SET_VALUE | KEY_WOW64_64KEY, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return true;
  if (rc == ERROR_SUCCESS) {
    const std::wstring w = os::Widen(value);
    // The byte count includes the closing null: "s-1" is stored as 8 bytes.
    rc = ::RegSetValueExW(key, os::Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                          static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS) {
    *err = std::string("set HKLM\\") + kProductKey + " " + name + ": " + os::WinErrorText(static_cast<DWORD>(rc));
    return false;
  }
  return true;
}

}  // namespace tolvane::admin
