// Windows: the policies are values below the browser's policy key, in HKLM
// (which takes precedence) and in HKCU.
#include <windows.h>

#include <optional>

#include "internal/browsers/policy.h"
#include "shared/os/win32.h"

namespace tolvane::browsers {
namespace {

std::string RootName(HKEY root) { return root == HKEY_LOCAL_MACHINE ? "HKLM" : "HKCU"; }

// The string values of a policy list key ("1", "2", ...), or nullopt when
// the key is not there.
std::optional<std::vector<std::string>> ReadPolicyList(HKEY root, const std::string& subkey, std::string* problem) {
  HKEY key = nullptr;
  LSTATUS rc = ::RegOpenKeyExW(root, os::Widen(subkey).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
  if (rc != ERROR_SUCCESS) {
    if (rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND) *problem = os::WinErrorText(static_cast<DWORD>(rc));
    return std::nullopt;
  }
  std::vector<std::string> values;
  // Policy lists are short; 1000 entries of 1024 characters bound the work.
  for (DWORD i = 0; i < 1000; ++i) {
    wchar_t name[256];
    DWORD name_len = 256, type = 0;
    wchar_t data[1024];
    DWORD size = sizeof data - sizeof(wchar_t);
    rc = ::RegEnumValueW(key, i, name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    std::wstring text(data, size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    values.push_back(os::Narrow(text));
  }
  ::RegCloseKey(key);
  return values;
}

std::optional<bool> ReadPolicyFlag(HKEY root, const std::string& subkey, const wchar_t* name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, os::Widen(subkey).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD value = 0, size = sizeof value, type = 0;
  const LSTATUS rc = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
  return value != 0;
}

// A place the policies are read from: a root key, the path below it up to
// the browser's policy key, and its name for people.
struct PolicyRoot {
  HKEY root;
  std::string prefix;
  std::string name;
};

std::vector<PolicySource> ReadPoliciesFrom(const Browser& b, const std::vector<PolicyRoot>& roots) {
  std::vector<PolicySource> sources;
  if (b.policy_key == nullptr) return sources;
  for (const PolicyRoot& r : roots) {
    const HKEY root = r.root;
    const std::string key = r.prefix + b.policy_key;
    PolicySource s{r.name + "\\" + b.policy_key, {}, ""};
    s.policy.blocklist = ReadPolicyList(root, key + "\\NativeMessagingBlocklist", &s.problem);
    if (!s.policy.blocklist) s.policy.blocklist = ReadPolicyList(root, key + "\\NativeMessagingBlacklist", &s.problem);
    s.policy.allowlist = ReadPolicyList(root, key + "\\NativeMessagingAllowlist", &s.problem);
    if (!s.policy.allowlist) s.policy.allowlist = ReadPolicyList(root, key + "\\NativeMessagingWhitelist", &s.problem);
    s.policy.user_level_hosts = ReadPolicyFlag(root, key, L"NativeMessagingUserLevelHosts");
    s.policy.launch_directly = ReadPolicyFlag(root, key, L"NativeHostsExecutablesLaunchDirectly");
    if (s.policy.blocklist || s.policy.allowlist || s.policy.user_level_hosts || s.policy.launch_directly ||
        !s.problem.empty()) {
      sources.push_back(s);
    }
  }
  return sources;
}

}  // namespace

std::vector<PolicySource> ReadPolicies(const Browser& b) {
  // Machine policy takes precedence over the user's.
  return ReadPoliciesFrom(b, {{HKEY_LOCAL_MACHINE, "", RootName(HKEY_LOCAL_MACHINE)},
                              {HKEY_CURRENT_USER, "", RootName(HKEY_CURRENT_USER)}});
}

std::vector<PolicySource> ReadAccountPolicies(const Browser& b, const Account& a) {
  return ReadPoliciesFrom(b, {{HKEY_LOCAL_MACHINE, "", RootName(HKEY_LOCAL_MACHINE)},
                              {HKEY_USERS, a.user + "\\", "HKEY_USERS\\" + a.user}});
}

}  // namespace tolvane::browsers
