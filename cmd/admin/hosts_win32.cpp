// Windows: the manifest lies beside the helper, and each browser finds it
// through a registry key whose default value is the manifest's path.
#include <aclapi.h>
#include <sddl.h>

#include <iterator>
#include <string_view>

#include "cmd/admin/hosts.h"
#include "internal/platform/platform.h"
#include "shared/os/win32.h"

namespace tolvane::admin {
namespace {

// The key that registers our host below a browser's key.
std::string KeyPath(const std::string& browser_key) {
  return browser_key + "\\NativeMessagingHosts\\" + kHostName;
}
std::string KeyPath(const Browser& b) { return KeyPath(std::string(b.registry_key)); }

std::string RootName(HKEY root) { return root == HKEY_LOCAL_MACHINE ? "HKLM" : "HKCU"; }

// The default value of the key, or false with *missing when the key is not
// there. An empty value counts as present: the browser finds the key and
// then fails on the path.
bool ReadDefault(HKEY root, const std::string& subkey, REGSAM view, std::string* value, bool* missing,
                 std::string* err) {
  *missing = false;
  HKEY key = nullptr;
  LSTATUS rc = ::RegOpenKeyExW(root, os::Widen(subkey).c_str(), 0, KEY_QUERY_VALUE | view, &key);
  if (rc != ERROR_SUCCESS) {
    *missing = rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND;
    *err = os::WinErrorText(static_cast<DWORD>(rc));
    return false;
  }
  DWORD type = 0, size = 0;
  rc = ::RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  if (rc == ERROR_SUCCESS) {
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    rc = ::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  }
  ::RegCloseKey(key);
  if (rc == ERROR_FILE_NOT_FOUND) {
    value->clear();
    return true;
  }
  if (rc != ERROR_SUCCESS) {
    *err = os::WinErrorText(static_cast<DWORD>(rc));
    return false;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    *err = "the default value is not a string";
    return false;
  }
  data.resize(size / sizeof(wchar_t));
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  *value = os::Narrow(data);
  return true;
}

bool SamePath(const std::string& a, const std::string& b) {
  const std::wstring wa = os::Widen(a), wb = os::Widen(b);
  return ::CompareStringOrdinal(wa.c_str(), -1, wb.c_str(), -1, TRUE) == CSTR_EQUAL;
}

HKEY RootOf(const Placement& p) { return p.system ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// HKCU\Software is one key in both views; only HKLM\Software is split
// (the 32-bit view under Wow6432Node). Browsers look in this order: the
// user's key, then the machine's 32-bit view, then its 64-bit view (Edge's
// documentation, Chromium's native_process_launcher_win.cc, Firefox's
// NativeManifests.sys.mjs; Edge's says outright that it does not look in
// HKCU\Software\Wow6432Node).
struct View {
  HKEY root;
  REGSAM sam;
  const char* suffix;  // after the key's name, for people
};
const View kViews[] = {
    {HKEY_CURRENT_USER, KEY_WOW64_64KEY, ""},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, " (32-bit view)"},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, " (64-bit view)"},
};

// The Chromium family's keys, each browser reading from its own on and
// stopping at the first that names our host, in each view before the next.
// Edge's documentation: Edge's key, then Chromium's, then Google Chrome's.
// Chromium's source: a Chromium build (Brave is one) reads Chromium's key,
// then Chrome's; Google Chrome reads only its own.
const char* const kChromiumKeys[] = {"Software\\Microsoft\\Edge", "Software\\Chromium", "Software\\Google\\Chrome"};

std::vector<std::string> KeysRead(const Browser& b) {
  if (b.family == Family::Chromium) {
    for (size_t i = 0; i < std::size(kChromiumKeys); ++i) {
      if (std::string_view(b.registry_key) == kChromiumKeys[i]) {
        return std::vector<std::string>(kChromiumKeys + i, std::end(kChromiumKeys));
      }
    }
  }
  return {b.registry_key};
}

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

// The value in a browser's NativeMessagingHosts key that says how many
// keys Register had to create for our host's (that one and those above
// it), for Unregister to take away again once they are empty, as a
// directory install made is marked.
constexpr wchar_t kMadeKeysValue[] = L"com.tolvane.helper.made-keys";

std::string Parent(const std::string& key) {
  const size_t slash = key.find_last_of('\\');
  return slash == std::string::npos ? "" : key.substr(0, slash);
}

bool KeyExists(HKEY root, const std::string& subkey) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, os::Widen(subkey).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return false;
  }
  ::RegCloseKey(key);
  return true;
}

// Whether the key has neither subkeys nor values; false when it cannot be
// read.
bool KeyEmpty(HKEY root, const std::string& subkey) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, os::Widen(subkey).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD subkeys = 1, values = 1;
  const LSTATUS rc = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                        nullptr, nullptr, nullptr);
  ::RegCloseKey(key);
  return rc == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

// After our host's key is gone: the keys Register made above it, deepest
// first, once nothing else is in them. Returns those removed.
std::vector<std::string> RemoveMadeKeys(HKEY root, const std::string& hosts) {
  std::vector<std::string> removed;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, os::Widen(hosts).c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS) {
    return removed;
  }
  DWORD made = 0, size = sizeof made, type = 0;
  const bool marked = ::RegQueryValueExW(key, kMadeKeysValue, nullptr, &type, reinterpret_cast<BYTE*>(&made), &size) ==
                          ERROR_SUCCESS &&
                      type == REG_DWORD;
  DWORD subkeys = 1, values = 1;
  ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
  const bool only_ours = marked && subkeys == 0 && values == 1;
  if (only_ours) ::RegDeleteValueW(key, kMadeKeysValue);
  ::RegCloseKey(key);
  if (!only_ours) return removed;
  std::string k = hosts;
  // Software itself always stays.
  for (DWORD n = made; n > 0 && !Parent(k).empty(); --n, k = Parent(k)) {
    if (!KeyEmpty(root, k) || ::RegDeleteKeyExW(root, os::Widen(k).c_str(), KEY_WOW64_64KEY, 0) != ERROR_SUCCESS) break;
    removed.push_back(RootName(root) + "\\" + k);
  }
  return removed;
}

}  // namespace

bool ManifestPlace(const Browser& b, const Placement& p, std::string* path, std::string*) {
  const std::string dir = p.dir.empty() ? platform::Dir(p.helper) : p.dir;
  const std::string name = std::string(kHostName) + (b.family == Family::Firefox ? ".firefox.json" : ".json");
  *path = platform::Join({dir, name});
  return true;
}

bool Register(const Browser& b, const Placement& p, const std::string& manifest, std::string* done,
              std::string* err) {
  done->clear();
  const HKEY root = RootOf(p);
  const std::string subkey = KeyPath(b);
  std::string current, ignored;
  bool missing = false;
  if (ReadDefault(root, subkey, KEY_WOW64_64KEY, &current, &missing, &ignored) && current == manifest) return true;
  // The keys on the way that are not there yet, counted from the
  // browser's NativeMessagingHosts key up.
  const std::string hosts = Parent(subkey);
  DWORD made = 0;
  for (std::string k = hosts; !Parent(k).empty() && !KeyExists(root, k); k = Parent(k)) {
    ++made;
  }
  HKEY key = nullptr;
  LSTATUS rc = ::RegCreateKeyExW(root, os::Widen(subkey).c_str(), 0, nullptr, 0,
                                 KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    *err = "create " + RootName(root) + "\\" + subkey + ": " + os::WinErrorText(static_cast<DWORD>(rc));
    return false;
  }
  const std::wstring value = os::Widen(manifest);
  rc = ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    *err = "set " + RootName(root) + "\\" + subkey + ": " + os::WinErrorText(static_cast<DWORD>(rc));
    return false;
  }
  if (made > 0) {
    HKEY parent = nullptr;
    if (::RegOpenKeyExW(root, os::Widen(hosts).c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &parent) == ERROR_SUCCESS) {
      ::RegSetValueExW(parent, kMadeKeysValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&made), sizeof made);
      ::RegCloseKey(parent);
    }
  }
  *done = "registered " + RootName(root) + "\\" + subkey;
  return true;
}

bool Unregister(const Browser& b, const Placement& p, std::string* manifest, std::string* done, std::string* err) {
  done->clear();
  manifest->clear();
  const HKEY root = RootOf(p);
  const std::string subkey = KeyPath(b);
  bool missing = false;
  std::string ignored;
  if (!ReadDefault(root, subkey, KEY_WOW64_64KEY, manifest, &missing, &ignored) && missing) return true;
  // Fails when the key has subkeys: ours never has, so such a key is not
  // what install wrote and stays.
  const LSTATUS rc = ::RegDeleteKeyExW(root, os::Widen(subkey).c_str(), KEY_WOW64_64KEY, 0);
  if (rc != ERROR_SUCCESS) {
    *err = "remove " + RootName(root) + "\\" + subkey + ": " + os::WinErrorText(static_cast<DWORD>(rc));
    return false;
  }
  *done = "removed " + RootName(root) + "\\" + subkey;
  // A second line of the report: what install made above our key.
  const std::vector<std::string> keys = RemoveMadeKeys(root, Parent(subkey));
  for (size_t i = 0; i < keys.size(); ++i) *done += (i == 0 ? "\nremoved " : ", ") + keys[i];
  if (!keys.empty()) *done += ", which install made";
  return true;
}

bool RegistrationOf(const Browser& b, const Placement& p, SharedRegistration* r, std::string*) {
  *r = SharedRegistration{};
  const HKEY root = RootOf(p);
  r->where = RootName(root) + "\\" + KeyPath(b);
  for (const Browser& other : Browsers()) {
    if (std::string_view(other.registry_key) == b.registry_key) r->readers.push_back(&other);
  }
  std::string value, ignored;
  bool missing = false;
  r->present = ReadDefault(root, KeyPath(b), KEY_WOW64_64KEY, &value, &missing, &ignored) || !missing;
  return true;
}

bool BrowserPresent(const Browser& b, std::string* looked) {
  looked->clear();
  std::string_view places = b.windows_places;
  while (!places.empty()) {
    const size_t semicolon = places.find(';');
    const std::wstring place = os::Widen(std::string(places.substr(0, semicolon)));
    places.remove_prefix(semicolon == std::string_view::npos ? places.size() : semicolon + 1);
    wchar_t expanded[1024];
    const DWORD n = ::ExpandEnvironmentStringsW(place.c_str(), expanded, 1024);
    const std::wstring path = n > 0 && n <= 1024 ? std::wstring(expanded) : place;
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    *looked += (looked->empty() ? "no " : ", no ") + os::Narrow(path);
  }
  return false;
}

bool StillRegistered(const std::string& manifest) {
  for (const Browser& b : Browsers()) {
    for (const View& v : kViews) {
      std::string value, ignored;
      bool missing = false;
      if (ReadDefault(v.root, KeyPath(b), v.sam, &value, &missing, &ignored) && SamePath(value, manifest)) return true;
    }
  }
  return false;
}

std::vector<Registration> FindRegistrations(const Browser& b) {
  std::vector<Registration> found;
  for (const View& v : kViews) {
    for (const std::string& browser_key : KeysRead(b)) {
      const std::string subkey = KeyPath(browser_key);
      std::string value, err;
      bool missing = false;
      const bool ok = ReadDefault(v.root, subkey, v.sam, &value, &missing, &err);
      if (!ok && missing) continue;
      Registration r{RootName(v.root) + "\\" + subkey + v.suffix, value, "", v.root == HKEY_CURRENT_USER, ""};
      if (!ok) r.problem = "cannot read the key: " + err;
      else if (value.empty()) r.problem = "the key has no manifest path as its default value";
      found.push_back(r);
    }
  }
  return found;
}

void SetRootForTesting(const std::string&) {}
std::string UnderRoot(const std::string& path) { return path; }

std::vector<PolicySource> ReadPolicies(const Browser& b) {
  std::vector<PolicySource> sources;
  if (b.policy_key == nullptr) return sources;
  // Machine policy takes precedence over the user's.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const std::string key = b.policy_key;
    PolicySource s{RootName(root) + "\\" + key, {}, ""};
    s.policy.blocklist = ReadPolicyList(root, key + "\\NativeMessagingBlocklist", &s.problem);
    if (!s.policy.blocklist) s.policy.blocklist = ReadPolicyList(root, key + "\\NativeMessagingBlacklist", &s.problem);
    s.policy.allowlist = ReadPolicyList(root, key + "\\NativeMessagingAllowlist", &s.problem);
    if (!s.policy.allowlist) s.policy.allowlist = ReadPolicyList(root, key + "\\NativeMessagingWhitelist", &s.problem);
    s.policy.user_level_hosts = ReadPolicyFlag(root, key, L"NativeMessagingUserLevelHosts");
    if (s.policy.blocklist || s.policy.allowlist || s.policy.user_level_hosts || !s.problem.empty()) {
      sources.push_back(s);
    }
  }
  return sources;
}

FileAccess InspectFile(const std::string& path) {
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

bool ResolveHelperPath(const std::string& manifest, const std::string& path, std::string* resolved, std::string* err) {
  if (path.empty()) {
    *err = "the path is empty";
    return false;
  }
  *resolved = IsAbsolutePath(path) ? path : platform::Join({platform::Dir(manifest), path});
  return true;
}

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
    DWORD name_len = 256, type = 0;
    std::wstring data(4096, L'\0');
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    rc = ::RegEnumValueW(key, i, name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      ::RegCloseKey(key);
      *err = std::string("read HKLM\\") + kProductKey + ": " + os::WinErrorText(static_cast<DWORD>(rc));
      return false;
    }
    if (type != REG_SZ) continue;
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

std::vector<std::string> CompanionPrograms(const std::string&) { return {}; }

bool IsAbsolutePath(const std::string& path) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && path[1] == ':' && sep(path[2])) return true;
  return path.size() >= 2 && sep(path[0]) && sep(path[1]);
}

bool FileExists(const std::string& path) {
  return ::GetFileAttributesW(os::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFile(const std::string& path, std::string* err) {
  if (::DeleteFileW(os::Widen(path).c_str())) return true;
  *err = "remove " + path + ": " + os::WinErrorText(::GetLastError());
  return false;
}

bool RemoveEmptyDir(const std::string& path, std::string* err) {
  if (::RemoveDirectoryW(os::Widen(path).c_str())) return true;
  *err = "remove " + path + ": " + os::WinErrorText(::GetLastError());
  return false;
}

}  // namespace tolvane::admin
