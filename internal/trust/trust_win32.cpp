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

// A SID made from its string form; freed with LocalFree.
struct Sid {
  PSID sid = nullptr;
  explicit Sid(const wchar_t* text) { ::ConvertStringSidToSidW(text, &sid); }
  ~Sid() {
    if (sid != nullptr) ::LocalFree(sid);
  }
  Sid(const Sid&) = delete;
  Sid& operator=(const Sid&) = delete;
};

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

// SYSTEM, Administrators and TrustedInstaller: the accounts that own what
// Windows and installers put under Program Files.
bool Administrative(PSID sid) {
  static const wchar_t* const kTrusted[] = {L"S-1-5-18", L"S-1-5-32-544",
                                           L"S-1-5-80-956008885-3418522649-1831038044-1850970167-2718564003"};
  for (const wchar_t* t : kTrusted) {
    Sid s(t);
    if (s.sid != nullptr && ::EqualSid(s.sid, sid)) return true;
  }
  return false;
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
      const bool owner_ok = owner == nullptr || Administrative(owner) || (me != nullptr && ::EqualSid(owner, me));
      if (!owner_ok) {
        if (a.foreign_owner.empty()) a.foreign_owner = p + " belongs to " + SidText(owner);
        a.foreign_paths.push_back(p);
      }
      const bool was_open = !a.open_to_others.empty();
      const DWORD mask = level == 0 ? kFileWrite : level == 1 ? kOwnDirWrite : kUpperDirWrite;
      if (a.open_to_others.empty() && dacl == nullptr) a.open_to_others = p + " has no access list: anyone can change it";
      for (DWORD i = 0; dacl != nullptr && a.open_to_others.empty() && i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        if (ace->AceFlags & INHERIT_ONLY_ACE) continue;
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID who = &allowed->SidStart;
        if (!(allowed->Mask & mask) || Administrative(who) || (me != nullptr && ::EqualSid(who, me)) ||
            (owner != nullptr && ::EqualSid(who, owner))) {
          continue;
        }
        a.open_to_others = p + " can be changed by " + SidText(who);
      }
      if (!was_open && !a.open_to_others.empty()) a.open_paths.push_back(p);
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
