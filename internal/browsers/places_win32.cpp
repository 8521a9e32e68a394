// Windows: the manifest lies beside the helper, and each browser finds it
// through a registry key whose default value is the manifest's path.
// Register and Unregister (registration.h) are here too: they share the
// reading of those keys.
#include <windows.h>

#include <iterator>
#include <string_view>

#include "internal/browsers/places.h"
#include "internal/browsers/registration.h"
#include "internal/platform/platform.h"
#include "shared/os/no_destructor.h"
#include "shared/os/paths.h"
#include "shared/os/win32.h"

namespace tolvane::browsers {
namespace {

// The key that registers our host below a browser's key.
std::string KeyPath(const std::string& browser_key) {
  return browser_key + "\\NativeMessagingHosts\\" + kHostName;
}
std::string KeyPath(const Browser& b) { return KeyPath(std::string(b.registry_key())); }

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
    if (std::string_view(other.registry_key()) == b.registry_key()) r->readers.push_back(&other);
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
    for (const char* browser_key : b.registry_keys) {
      if (browser_key == nullptr) break;
      const std::string subkey = KeyPath(std::string(browser_key));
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

bool ResolveHelperPath(const std::string& manifest, const std::string& path, std::string* resolved, std::string* err) {
  if (path.empty()) {
    *err = "the path is empty";
    return false;
  }
  *resolved = os::IsAbsolutePath(path) ? path : platform::Join({platform::Dir(manifest), path});
  return true;
}

std::string UnderRoot(const std::string& path) { return path; }

std::string& MachineRoot() {
  static os::NoDestructor<std::string> root;
  return *root;
}

}  // namespace tolvane::browsers
