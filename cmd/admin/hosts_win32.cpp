// Windows: the manifest lies beside the helper, and each browser finds it
// through a registry key whose default value is the manifest's path.
#include "cmd/admin/hosts.h"
#include "internal/platform/platform.h"
#include "shared/os/win32.h"

namespace tolvane::admin {
namespace {

std::string KeyPath(const Browser& b) {
  return std::string(b.registry_key) + "\\NativeMessagingHosts\\" + kHostName;
}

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
// (the 32-bit view under Wow6432Node), and 32-bit browsers read that one.
struct View {
  HKEY root;
  REGSAM sam;
  const char* suffix;  // after the key's name, for people
};
const View kViews[] = {
    {HKEY_CURRENT_USER, KEY_WOW64_64KEY, ""},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, " (64-bit view)"},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, " (32-bit view)"},
};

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
  return true;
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
    std::string value, err;
    bool missing = false;
    const bool ok = ReadDefault(v.root, KeyPath(b), v.sam, &value, &missing, &err);
    if (!ok && missing) continue;
    Registration r{RootName(v.root) + "\\" + KeyPath(b) + v.suffix, value, ""};
    if (!ok) r.problem = "cannot read the key: " + err;
    else if (value.empty()) r.problem = "the key has no manifest path as its default value";
    found.push_back(r);
  }
  return found;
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

}  // namespace tolvane::admin
