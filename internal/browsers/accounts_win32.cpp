// Windows: the profiles of other accounts, loaded in HKEY_USERS or only
// named in ProfileList, and the per-user registrations in the loaded ones.
#include <windows.h>
#include <sddl.h>

#include <string.h>

#include <algorithm>

#include "internal/browsers/accounts.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"
#include "shared/os/win32.h"

namespace tolvane::browsers {
namespace {

// Its subkeys are named by SID, as those of HKEY_USERS are, which lets OtherAccounts compare the
// two lists as text.
constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The user of the process token in the string form that the registry uses for key names; "" on
// failure, which equals no subkey's name.
std::string CurrentSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  // The call without a buffer is expected to fail and only sets `needed`: the SID has a variable
  // length and is stored behind the TOKEN_USER.
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  // At least one byte, so that data() can be used even when no size came back; the second call
  // then fails and the result is "".
  std::vector<BYTE> buf(needed ? needed : 1);
  const bool ok = ::GetTokenInformation(token, TokenUser, buf.data(), needed, &needed);
  ::CloseHandle(token);
  wchar_t* text = nullptr;
  // User.Sid points into `buf`, which therefore has to live until the conversion is done. The text
  // is allocated by the call and is released with LocalFree.
  if (!ok || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) return "";
  const std::string sid = os::Narrow(text);
  ::LocalFree(text);
  return sid;
}

// The names of the subkeys of `key`.
std::vector<std::string> Subkeys(HKEY root, const std::wstring& key) {
  std::vector<std::string> names;
  HKEY k = nullptr;
  // The 64-bit view keeps a 32-bit build from being redirected to WOW6432Node below HKLM\SOFTWARE.
  // A key that cannot be opened gives an empty list.
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY, &k) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    // A key name has at most 255 characters, so this holds it with its null. `len` is set anew in
    // each round because the call replaces it with the length it found.
    wchar_t name[256];
    DWORD len = 256;
    if (::RegEnumKeyExW(k, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(os::Narrow(std::wstring(name, len)));
  }
  ::RegCloseKey(k);
  return names;
}

// A string value of `key` ("" when it has none), environment variables
// expanded.
std::string StringValue(HKEY root, const std::wstring& key, const wchar_t* name, bool* present = nullptr) {
  // `present` reports whether the key could be opened, not whether the value exists:
  // ReadAccountManifest needs to tell a key without a usable value from no key.
  if (present != nullptr) *present = false;
  HKEY k = nullptr;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &k) != ERROR_SUCCESS) return "";
  if (present != nullptr) *present = true;
  DWORD type = 0, size = 0;
  std::wstring data;
  LSTATUS rc = ::RegQueryValueExW(k, name, nullptr, &type, nullptr, &size);
  // A value of another type or above 64 KiB is treated like one that is not there.
  if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size <= 64 * 1024) {
    // One character of room beyond the reported size. A four-character path stored with its null
    // is 10 bytes: 6 characters are offered, 5 come back, and the loop below drops the null. A
    // value that outgrew the room in between fails the second call and becomes "".
    data.assign(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    rc = ::RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(rc == ERROR_SUCCESS ? size / sizeof(wchar_t) : 0);
  } else {
    data.clear();
  }
  ::RegCloseKey(k);
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  if (type == REG_EXPAND_SZ && !data.empty()) {
    wchar_t expanded[1024];
    // The count includes the null, and a result that does not fit returns the size it needs; above
    // 1024 the text stays unexpanded.
    const DWORD n = ::ExpandEnvironmentStringsW(data.c_str(), expanded, 1024);
    if (n > 0 && n <= 1024) data = expanded;
  }
  return os::Narrow(data);
}

// The drive of a path on one ("C:\"), which a walk starts from, and the
// rest.
void SplitRoot(const std::string& path, std::string* root, std::string* rest) {
  // "C:\x\m.json" gives "C:\" and "x\m.json"; a path without a drive gives an empty root and the
  // whole path as the rest.
  const size_t n = path.size() >= 3 && path[1] == ':' ? 3 : 0;
  *root = path.substr(0, n);
  *rest = path.substr(n);
}

}  // namespace

std::vector<Account> OtherAccounts(std::string_view) {
  const std::string me = CurrentSid();
  std::vector<Account> found;
  // The empty subkey opens HKEY_USERS itself. The list is kept because the second loop uses it to
  // leave out the profiles that were already added as loaded.
  const std::vector<std::string> loaded = Subkeys(HKEY_USERS, L"");
  auto profile = [](const std::string& sid) {
    return StringValue(HKEY_LOCAL_MACHINE, std::wstring(kProfileList) + L"\\" + os::Widen(sid), L"ProfileImagePath");
  };
  auto named = [](const std::string& sid, const std::string& home) {
    return home.empty() ? sid : sid + " (" + home + ")";
  };
  for (const std::string& sid : loaded) {
    // .DEFAULT is the profile new accounts are made from, and *_Classes
    // the file associations of a loaded one.
    if (sid == me || _stricmp(sid.c_str(), ".DEFAULT") == 0 || sid.ends_with("_Classes")) continue;
    const std::string home = profile(sid);
    found.push_back({named(sid, home), sid, home, sid, ""});
  }
  for (const std::string& sid : Subkeys(HKEY_LOCAL_MACHINE, kProfileList)) {
    if (sid == me || std::find(loaded.begin(), loaded.end(), sid) != loaded.end()) continue;
    const std::string home = profile(sid);
    found.push_back({named(sid, home), sid, home, sid,
                     "its profile is not loaded (nobody is signed in as it), so its per-user registrations, in " +
                         (home.empty() ? std::string("its NTUSER.DAT") : home + "\\NTUSER.DAT") +
                         ", are not read: they count once it signs in"});
  }
  return found;
}

bool HasHome(const Account&) { return true; }

// The first key that exists settles the result, whatever it holds, and later keys are not looked
// at. True therefore also covers a registration with a problem or an unread manifest; false means
// that none of the keys could be opened.
bool ReadAccountManifest(const Browser& b, const Account& a, AccountManifest* m) {
  *m = AccountManifest{};
  for (const char* browser_key : b.registry_keys) {
    if (browser_key == nullptr) break;
    // For Chrome this is the SID followed by
    // \Software\Google\Chrome\NativeMessagingHosts\com.tolvane.helper. A null value name then
    // reads the key's default value.
    const std::string subkey = a.user + "\\" + browser_key + "\\NativeMessagingHosts\\" + kHostName;
    bool present = false;
    const std::string manifest = StringValue(HKEY_USERS, os::Widen(subkey), nullptr, &present);
    if (!present) continue;
    // Set before the checks, so that each of the outcomes below still says which key and file it
    // is about.
    m->registration = Registration{"HKEY_USERS\\" + subkey, manifest, "", true};
    if (manifest.empty()) {
      m->registration.problem = "the key has no manifest path as its default value";
      return true;
    }
    if (!os::IsAbsolutePath(manifest)) {
      m->registration.problem = "the key names " + manifest + ", which is not a full path";
      return true;
    }
    // A path another account wrote is opened only on a drive of this
    // machine: opening \\host\share\... would sign this account (an
    // administrator's, or the machine's as SYSTEM) in to a server that
    // account chose.
    if (!os::IsAbsoluteLocalPath(manifest)) {
      m->unread = "the key names " + manifest + ", a network or device path, which is not opened as another "
                  "account's data";
      return true;
    }
    std::string root, rest, err;
    SplitRoot(manifest, &root, &rest);
    bool missing = false;
    // A missing file is a problem the browser will meet too; any other failure, such as exceeding
    // the 1 MiB limit, says only that this read did not succeed, so it goes to `unread`.
    if (os::ReadFileBelow(root, rest, kAccountManifestLimit, &m->bytes, &missing, &err) != os::ReadResult::Ok) {
      if (missing) m->registration.problem = "the manifest " + manifest + " it names does not exist";
      else m->unread = err;
    }
    return true;
  }
  return false;
}

bool TriesNextWhenUnusable(const Browser&) { return false; }

}  // namespace tolvane::browsers
