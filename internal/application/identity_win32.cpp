#include "internal/application/identity_win32.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "internal/application/identity.h"
#include "shared/os/win32.h"
#include "shared/log/format.h"

namespace tolvane::application {

BOOL WINAPI SystemGetUserProfileDirectoryW(HANDLE token, LPWSTR dir, LPDWORD size) {
  using Fn = decltype(&::GetUserProfileDirectoryW);
  struct Loaded {
    Fn fn;
    DWORD error;  // the loader's code when fn is missing, for the caller's text
  };
  static const Loaded loaded = [] {
    Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(os::SystemProc(L"userenv.dll", "GetUserProfileDirectoryW")));
    return Loaded{fn, fn ? DWORD{ERROR_SUCCESS} : ::GetLastError()};
  }();
  if (loaded.fn == nullptr) {
    ::SetLastError(loaded.error);
    return FALSE;
  }
  return loaded.fn(token, dir, size);
}

namespace {

using os::Narrow;
using os::WinErrorText;

// The text up to the first NUL, or the whole buffer when there is none:
// the system does not always count or write a terminator.
std::wstring UpToNul(const wchar_t* p, size_t n) { return std::wstring(p, std::find(p, p + n, L'\0')); }

// Reads one kind of token information, growing the buffer while the system
// asks for more room.
bool TokenInformation(const WinIdentityCalls& os, HANDLE token, TOKEN_INFORMATION_CLASS kind,
                      std::vector<BYTE>* buf, std::string* err) {
  buf->resize(64);
  for (;;) {
    DWORD needed = 0;
    if (os.GetTokenInformation(token, kind, buf->data(), static_cast<DWORD>(buf->size()), &needed)) return true;
    const DWORD code = ::GetLastError();
    if (code == ERROR_INSUFFICIENT_BUFFER && needed > buf->size()) {
      buf->resize(needed);
      continue;
    }
    *err = WinErrorText(code);
    return false;
  }
}

bool SidString(const WinIdentityCalls& os, PSID sid, std::string* err) {
  LPWSTR text = nullptr;
  if (!os.ConvertSidToStringSidW(sid, &text)) {
    *err = WinErrorText(::GetLastError());
    return false;
  }
  ::LocalFree(text);
  return true;
}

bool ProfileDirectory(const WinIdentityCalls& os, HANDLE token, std::string* err) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD size = static_cast<DWORD>(buf.size());
    if (os.GetUserProfileDirectoryW(token, buf.data(), &size)) return true;
    const DWORD code = ::GetLastError();
    if (code == ERROR_INSUFFICIENT_BUFFER && size > buf.size()) {
      buf.resize(size);
      continue;
    }
    *err = WinErrorText(code);
    return false;
  }
}

bool LookupAccount(const WinIdentityCalls& os, PSID sid, std::wstring* account, std::wstring* domain,
                   SID_NAME_USE* use, std::string* err) {
  std::vector<wchar_t> name(64);
  std::vector<wchar_t> dom(64);
  for (;;) {
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD dom_size = static_cast<DWORD>(dom.size());
    if (os.LookupAccountSidW(nullptr, sid, name.data(), &name_size, dom.data(), &dom_size, use)) {
      *account = UpToNul(name.data(), name.size());
      *domain = UpToNul(dom.data(), dom.size());
      return true;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_INSUFFICIENT_BUFFER && (name_size > name.size() || dom_size > dom.size())) {
      name.resize(std::max<size_t>(name_size, name.size()));
      dom.resize(std::max<size_t>(dom_size, dom.size()));
      continue;
    }
    *err = WinErrorText(code);
    return false;
  }
}

}  // namespace

bool LookupHostname(const WinIdentityCalls& os, std::string* name, std::string* err) {
  std::vector<wchar_t> buf(64);
  for (;;) {
    DWORD size = static_cast<DWORD>(buf.size());
    if (os.GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &size)) {
      *name = Narrow(std::wstring_view(buf.data(), std::min<size_t>(size, buf.size())));
      return true;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_MORE_DATA && size > buf.size()) {
      buf.resize(size);
      continue;
    }
    *err = "ComputerNameEx: " + WinErrorText(code);
    return false;
  }
}

bool LookupUser(const WinIdentityCalls& os, std::string* name, std::string* err) {
  HANDLE token = nullptr;
  if (!os.OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    *err = WinErrorText(::GetLastError());
    return false;
  }
  struct TokenCloser {
    const WinIdentityCalls& os;
    HANDLE token;
    ~TokenCloser() { os.CloseHandle(token); }
  } closer{os, token};

  // The SID strings and the profile directory are not reported, but an
  // account whose token cannot give them is not one we vouch for.
  std::vector<BYTE> user;
  std::vector<BYTE> group;
  if (!TokenInformation(os, token, TokenUser, &user, err)) return false;
  if (!TokenInformation(os, token, TokenPrimaryGroup, &group, err)) return false;
  PSID user_sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  PSID group_sid = reinterpret_cast<const TOKEN_PRIMARY_GROUP*>(group.data())->PrimaryGroup;
  if (!SidString(os, user_sid, err) || !SidString(os, group_sid, err)) return false;
  if (!ProfileDirectory(os, token, err)) return false;

  std::wstring account;
  std::wstring domain;
  SID_NAME_USE use = SidTypeUnknown;
  if (!LookupAccount(os, user_sid, &account, &domain, &use, err)) return false;
  if (use != SidTypeUser) {
    *err = log::Sprintf("user: should be user account type, not %d", static_cast<int>(use));
    return false;
  }
  *name = Narrow(domain) + "\\" + Narrow(account);
  return true;
}

bool ReadMachineGuid(const WinIdentityCalls& os, std::string* id, std::string* err) {
  HKEY key = nullptr;
  // The 64-bit view: a 32-bit build must not read the redirected copy.
  LSTATUS status = os.RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
  if (status != ERROR_SUCCESS) {
    *err = kMachineIDPrefix + WinErrorText(static_cast<DWORD>(status));
    return false;
  }
  struct KeyCloser {
    const WinIdentityCalls& os;
    HKEY key;
    ~KeyCloser() { os.RegCloseKey(key); }
  } closer{os, key};

  // A GUID of 36 characters with its terminator takes 74 bytes.
  std::vector<BYTE> buf(80);
  DWORD type = REG_NONE;
  for (;;) {
    DWORD size = static_cast<DWORD>(buf.size());
    status = os.RegQueryValueExW(key, L"MachineGuid", nullptr, &type, buf.data(), &size);
    if (status == ERROR_SUCCESS) {
      buf.resize(std::min<size_t>(size, buf.size()));
      break;
    }
    if (status == ERROR_MORE_DATA && size > buf.size()) {
      buf.resize(size);
      continue;
    }
    *err = kMachineIDPrefix + WinErrorText(static_cast<DWORD>(status));
    return false;
  }
  // REG_EXPAND_SZ is taken as stored: the identifier is opaque, nothing in
  // it is meant to be expanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    *err = std::string(kMachineIDPrefix) + "unexpected key value type";
    return false;
  }
  std::wstring text(buf.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), buf.data(), text.size() * sizeof(wchar_t));
  *id = Narrow(UpToNul(text.data(), text.size()));
  return true;
}

bool DiscoverHostname(std::string* name, std::string* err) { return LookupHostname(WinIdentityCalls{}, name, err); }
bool CurrentUserName(std::string* name, std::string* err) { return LookupUser(WinIdentityCalls{}, name, err); }
bool DiscoverAssetID(std::string* id, std::string* err) { return ReadMachineGuid(WinIdentityCalls{}, id, err); }

}  // namespace tolvane::application
