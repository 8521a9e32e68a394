// Windows: who may change a file, judged by owner and access list from the
// file up to its drive's root.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "internal/platform/platform.h"
#include "internal/trust/trust.h"
#include "shared/os/win32.h"

namespace tolvane::trust {
namespace {

// This account for people: its name, else its SID.
std::string SidText(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD name_len = 256, domain_len = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &name_len, domain, &domain_len, &use)) {
    return os::Narrow(domain_len > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name));
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  const std::string out = os::Narrow(text);
  ::LocalFree(text);
  return out;
}

// This process's user SID, copied into `buf`.
PSID CurrentUserSid(std::vector<BYTE>* buf) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buf->resize(size);
  const bool ok = size > 0 && ::GetTokenInformation(token, TokenUser, buf->data(), size, &size);
  ::CloseHandle(token);
  return ok ? reinterpret_cast<TOKEN_USER*>(buf->data())->User.Sid : nullptr;
}

}  // namespace

FileAccess InspectFile(const std::string& path, Use use) {
  FileAccess a;
  if (::GetFileAttributesW(os::Widen(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (::GetLastError() == ERROR_ACCESS_DENIED) {
      a.state = FileAccess::State::Hidden;
      a.hidden_by = platform::Dir(path);
    }
    return a;
  }
  a.state = FileAccess::State::Present;
  std::vector<BYTE> user_buf;
  PSID me = CurrentUserSid(&user_buf);
  // Who may change the file itself, who may put files beside it or replace
  // them, and who may take control of a directory further up. Deleting
  // children further up is left out: Wine grants it to Everyone on
  // Z:\tmp, as /tmp's mode reads, and cannot express the sticky bit that
  // makes it harmless there.
  const DWORD kFileWrite = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE |
                           GENERIC_ALL;
  const DWORD kOwnDirWrite = FILE_ADD_FILE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  const DWORD kUpperDirWrite = WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
  std::string p = path;
  for (int level = 0; !p.empty(); ++level) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(os::Widen(p).c_str(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                nullptr, &sd) == ERROR_SUCCESS) {
      // Judged by the handle walks' own rule (shared/os), which names an
      // account by its SID, as the fixes do.
      if (const std::string foreign = os::ForeignOwner(owner, me, p); !foreign.empty()) {
        if (a.foreign_owner.empty()) a.foreign_owner = foreign;
        a.foreign_paths.push_back(p);
      }
      const DWORD mask = level == 0 ? kFileWrite : level == 1 ? kOwnDirWrite : kUpperDirWrite;
      if (a.open_to_others.empty()) {
        a.open_to_others = os::OpenToOthers(owner, dacl, me, p, mask);
        if (!a.open_to_others.empty()) a.open_paths.push_back(p);
      }
      // Every account may pass through folders (the right to bypass
      // traverse checking is everyone's): only the program itself counts.
      if (level == 0 && use == Use::Run && !os::UsersMayRun(dacl)) {
        a.closed_to_others = p + " cannot be read and run by the Users group";
        a.closed_paths.push_back(p);
      }
      ::LocalFree(sd);
    }
    const std::string up = platform::Dir(p);
    if (up == p || up.size() < 3) break;  // "C:" or a share's root
    p = up;
  }
  return a;
}

bool RunningElevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = sizeof elevation;
  const bool ok = ::GetTokenInformation(token, TokenElevation, &elevation, size, &size);
  ::CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

std::string CurrentAccount() {
  std::vector<BYTE> buf;
  PSID me = CurrentUserSid(&buf);
  return me != nullptr ? SidText(me) : "this account";
}

}  // namespace tolvane::trust
