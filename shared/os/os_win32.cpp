// Windows side of the operating-system layer.
#include "shared/os/os.h"
#include "shared/os/win32.h"

#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace tolvane::os {

namespace {
bool CurrentUserSid(std::vector<BYTE>* buf, std::string* err);
}  // namespace

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string WinErrorText(DWORD code) {
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // WinHTTP's codes (12000-12999) have their texts in winhttp.dll's own
  // message table, not the system's; it is only there once the HTTP client
  // has loaded it.
  HMODULE source = nullptr;
  if (code >= 12000 && code <= 12999) source = ::GetModuleHandleW(L"winhttp.dll");
  if (source != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t buf[1024];
  DWORD n = ::FormatMessageW(flags, source, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 1024,
                             nullptr);
  if (n == 0) n = ::FormatMessageW(flags, source, code, 0, buf, 1024, nullptr);
  if (n == 0) return "winapi error #" + std::to_string(code);
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n')) --n;
  return Narrow(std::wstring_view(buf, n));
}

std::string ErrorText(int64_t code) { return WinErrorText(static_cast<DWORD>(code)); }

FARPROC SystemProc(const wchar_t* dll, const char* name) {
  HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return ::GetProcAddress(module, name);
}

namespace {
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t I(HANDLE h) { return reinterpret_cast<intptr_t>(h); }
}  // namespace

File::File(File&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
  other.handle_ = kInvalid;
  other.owned_ = false;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    owned_ = other.owned_;
    other.handle_ = kInvalid;
    other.owned_ = false;
  }
  return *this;
}

File::~File() { Close(); }

void File::Close() {
  if (owned_ && handle_ != kInvalid) ::CloseHandle(H(handle_));
  handle_ = kInvalid;
  owned_ = false;
}

// The raw handles, not the C runtime's streams: no text mode may turn a 0A
// byte of the length prefix into 0D 0A.
File File::Stdin() { return File(I(::GetStdHandle(STD_INPUT_HANDLE)), false); }
File File::Stdout() { return File(I(::GetStdHandle(STD_OUTPUT_HANDLE)), false); }
File File::Stderr() { return File(I(::GetStdHandle(STD_ERROR_HANDLE)), false); }

bool File::Read(void* buf, size_t n, size_t* got, std::string* err) {
  *got = 0;
  DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  DWORD r = 0;
  if (!::ReadFile(H(handle_), buf, want, &r, nullptr)) {
    DWORD e = ::GetLastError();
    // The writer closed its end of the pipe: that is the end of the input.
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return true;
    *err = WinErrorText(e);
    return false;
  }
  *got = r;
  return true;
}

bool File::WriteAll(const void* buf, size_t n, std::string* err) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD w = 0;
    if (!::WriteFile(H(handle_), p, chunk, &w, nullptr)) {
      *err = WinErrorText(::GetLastError());
      return false;
    }
    if (w == 0) {
      *err = WinErrorText(ERROR_WRITE_FAULT);
      return false;
    }
    p += w;
    n -= w;
  }
  return true;
}

bool File::Sync(std::string* err) {
  if (!::FlushFileBuffers(H(handle_))) {
    *err = WinErrorText(::GetLastError());
    return false;
  }
  return true;
}

namespace {
File Open(const std::string& path, DWORD access, DWORD disposition, std::string* err) {
  HANDLE h = ::CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = "open " + path + ": " + WinErrorText(::GetLastError());
    return File();
  }
  return File::Adopt(I(h), true);
}
}  // namespace

File OpenForAppend(const std::string& path, std::string* err) {
  // FILE_APPEND_DATA alone makes every write land at the end, also when
  // several processes append at once.
  return Open(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, err);
}

File OpenLogForAppend(const std::string& path, uint64_t limit, std::string* err) {
  for (int attempt = 0;; ++attempt) {
    // DELETE as well: the file is renamed through this very handle, so a
    // fresh file that another helper has put under the name meanwhile is
    // never the one moved.
    File f = Open(path, FILE_APPEND_DATA | SYNCHRONIZE | DELETE, OPEN_ALWAYS, err);
    LARGE_INTEGER size{};
    if (!f.valid() || attempt >= 3 || !::GetFileSizeEx(H(f.handle()), &size) ||
        static_cast<uint64_t>(size.QuadPart) <= limit) {
      return f;
    }
    const std::wstring target = Widen(path + ".1");
    std::vector<BYTE> buf(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    ::memcpy(info->FileName, target.data(), info->FileNameLength);
    if (!::SetFileInformationByHandle(H(f.handle()), FileRenameInfo, info, static_cast<DWORD>(buf.size()))) {
      return f;  // not rotated this time; the next run tries again
    }
  }
}

File OpenForRead(const std::string& path, std::string* err) {
  return Open(path, GENERIC_READ, OPEN_EXISTING, err);
}

File CreateForWrite(const std::string& path, bool overwrite, std::string* err) {
  return Open(path, GENERIC_WRITE, overwrite ? CREATE_ALWAYS : CREATE_NEW, err);
}

File OpenRegularForRead(const std::string& path, std::string* err) {
  File f = Open(path, GENERIC_READ, OPEN_EXISTING, err);
  if (!f.valid()) return f;
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(H(f.handle())) != FILE_TYPE_DISK || !::GetFileInformationByHandle(H(f.handle()), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *err = "open " + path + ": not a regular file";
    return File();
  }
  return f;
}

namespace {

bool AdministrativeSid(PSID sid) {
  // SYSTEM, Administrators and TrustedInstaller.
  static const wchar_t* const kTrusted[] = {L"S-1-5-18", L"S-1-5-32-544",
                                           L"S-1-5-80-956008885-3418522649-1831038044-1850970167-2718564003"};
  for (const wchar_t* t : kTrusted) {
    PSID s = nullptr;
    if (!::ConvertStringSidToSidW(t, &s)) continue;
    const bool same = ::EqualSid(s, sid) != FALSE;
    ::LocalFree(s);
    if (same) return true;
  }
  return false;
}

std::string SidName(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  const std::string out = Narrow(text);
  ::LocalFree(text);
  return out;
}

}  // namespace

bool IsScript(const File&) { return false; }

std::string JudgeSecurity(PSID owner, PACL dacl, PSID me, const std::string& path) {
  const bool owner_ok = owner == nullptr || AdministrativeSid(owner) || (me != nullptr && ::EqualSid(owner, me));
  if (!owner_ok) return path + " belongs to " + SidName(owner);
  if (dacl == nullptr) return path + " has no access list: anyone can change it";
  const DWORD kWrite = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE |
                       GENERIC_ALL;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (ace->AceFlags & INHERIT_ONLY_ACE) continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID who = &allowed->SidStart;
    if (!(allowed->Mask & kWrite) || AdministrativeSid(who) || (me != nullptr && ::EqualSid(who, me)) ||
        (owner != nullptr && ::EqualSid(who, owner))) {
      continue;
    }
    return path + " can be changed by " + SidName(who);
  }
  return "";
}

File OpenProgram(const std::string& path, std::string* why) {
  // Shared for reading only: while the handle is open nobody can write,
  // rename or delete the file, so what is started is what was judged.
  HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = "open " + path + ": " + WinErrorText(::GetLastError());
    return File();
  }
  File f = File::Adopt(I(h), true);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) {
    *why = "open " + path + ": " + WinErrorText(::GetLastError());
    return File();
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    *why = path + " is a link (reparse point)";
    return File();
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    *why = path + " is not a regular file";
    return File();
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) {
    *why = "security of " + path + ": " + WinErrorText(rc);
    return File();
  }
  std::vector<BYTE> me_buf;
  std::string ignored;
  PSID me = CurrentUserSid(&me_buf, &ignored) ? reinterpret_cast<TOKEN_USER*>(me_buf.data())->User.Sid : nullptr;
  *why = JudgeSecurity(owner, dacl, me, path);
  ::LocalFree(sd);
  if (!why->empty()) return File();
  return f;
}

namespace {
bool IsDir(const std::wstring& p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Length of the part of `p` that cannot be created: "C:\", "\\server\share\".
size_t RootLength(const std::string& p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() >= 2 && p[1] == ':') return (p.size() >= 3 && sep(p[2])) ? 3 : 2;
  if (p.size() >= 2 && sep(p[0]) && sep(p[1])) {
    size_t i = 2, parts = 0;
    while (i < p.size() && parts < 2) {
      if (sep(p[i])) ++parts;
      ++i;
    }
    return i;
  }
  if (!p.empty() && sep(p[0])) return 1;
  return 0;
}

// MakeDirs, giving each directory it creates the security descriptor
// `security` (null: the one inherited from the parent).
bool MakeDirChain(const std::string& path, SECURITY_ATTRIBUTES* security, std::string* err) {
  if (path.empty()) {
    *err = "mkdir : " + WinErrorText(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::wstring wpath = Widen(path);
  DWORD a = ::GetFileAttributesW(wpath.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return true;
    *err = "mkdir " + path + ": " + WinErrorText(ERROR_DIRECTORY);
    return false;
  }
  size_t pos = RootLength(path);
  while (pos <= path.size()) {
    size_t next = path.find_first_of("\\/", pos);
    if (next == std::string::npos) next = path.size();
    if (next > pos) {
      std::string current = path.substr(0, next);
      std::wstring w = Widen(current);
      if (!::CreateDirectoryW(w.c_str(), security)) {
        DWORD e = ::GetLastError();
        if (e != ERROR_ALREADY_EXISTS || !IsDir(w)) {
          *err = "mkdir " + current + ": " + WinErrorText(e == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : e);
          return false;
        }
      }
    }
    pos = next + 1;
  }
  return true;
}

}  // namespace

namespace {

// A folder that was there before us (C:\ProgramData lets every user create
// one) gets the protected access list too, but only when it belongs to the
// administrators (or the administrator running this): anyone else's is refused, since its owner could change
// the list back at any time. Judged and changed on one handle, opened
// without following a junction.
bool RepairAdminFolder(const std::string& path, PSECURITY_DESCRIPTOR wanted, std::string* err) {
  HANDLE h = ::CreateFileW(Widen(path).c_str(), READ_CONTROL | WRITE_DAC,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = "open " + path + ": " + WinErrorText(::GetLastError());
    return false;
  }
  File held = File::Adopt(I(h), true);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *err = path + " is not a plain folder (a junction or link is never used)";
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) {
    *err = "security of " + path + ": " + WinErrorText(rc);
    return false;
  }
  // The administrator running this made it, or the administrators did.
  std::vector<BYTE> me_buf;
  std::string ignored;
  PSID me = CurrentUserSid(&me_buf, &ignored) ? reinterpret_cast<TOKEN_USER*>(me_buf.data())->User.Sid : nullptr;
  const bool admin = owner != nullptr && (AdministrativeSid(owner) || (me != nullptr && ::EqualSid(owner, me)));
  const std::string who = owner != nullptr ? SidName(owner) : "nobody";
  ::LocalFree(sd);
  if (!admin) {
    *err = path + " belongs to " + who + ", not to the administrators: remove it (rmdir /s " + path +
           ") and install again";
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted);
  rc = ::SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) {
    *err = "access list of " + path + ": " + WinErrorText(rc);
    return false;
  }
  return true;
}

}  // namespace

bool MakeDirs(const std::string& path, uint32_t /*mode*/, std::string* err) {
  return MakeDirChain(path, nullptr, err);
}

bool MakeDirsFor(const std::string& path, uint32_t /*mode*/, DirAccess access, std::string* err) {
  if (access != DirAccess::AdminOnly) return MakeDirChain(path, nullptr, err);
  // Protected (nothing inherited from C:\ProgramData, where every user may
  // create folders): SYSTEM and Administrators full control, Users read and
  // execute, for the folder and all that is created in it.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)", SDDL_REVISION_1, &sd, nullptr)) {
    *err = "security descriptor: " + WinErrorText(::GetLastError());
    return false;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const std::wstring wpath = Widen(path);
  const bool existed = IsDir(wpath);
  bool ok = MakeDirChain(path, &sa, err);
  if (ok && existed) ok = RepairAdminFolder(path, sd, err);
  ::LocalFree(sd);
  return ok;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, uint32_t /*mode*/, bool replace,
                         std::string* err) {
  const size_t slash = path.find_last_of("\\/");
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // CREATE_NEW fails on anything already there under the name, a link
  // included: nothing planted beside the target is written through.
  std::string temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD e = 0;
  for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = dir + "\\." + base + ".tmp";
    if (attempt > 0) {
      LARGE_INTEGER now;
      ::QueryPerformanceCounter(&now);
      char suffix[40];
      std::snprintf(suffix, sizeof suffix, "-%lx-%llx", ::GetCurrentProcessId(),
                    static_cast<unsigned long long>(now.QuadPart) + static_cast<unsigned long long>(attempt));
      temp += suffix;
    }
    h = ::CreateFileW(Widen(temp).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) e = ::GetLastError();
    if (h == INVALID_HANDLE_VALUE && e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    *err = "create " + temp + ": " + WinErrorText(e);
    return false;
  }
  File f = File::Adopt(I(h), true);
  std::string werr;
  bool ok = f.WriteAll(bytes.data(), bytes.size(), &werr) && f.Sync(&werr);
  if (!ok) werr = "write " + temp + ": " + werr;
  f = File();
  if (ok && !::MoveFileExW(Widen(temp).c_str(), Widen(path).c_str(),
                           (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH)) {
    const DWORD e = ::GetLastError();
    werr = !replace && (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)
               ? path + " exists"
               : "rename " + temp + " to " + path + ": " + WinErrorText(e);
    ok = false;
  }
  if (!ok) {
    ::DeleteFileW(Widen(temp).c_str());
    *err = werr;
  }
  return ok;
}

namespace {

// The running account's SID, in `buf`.
bool CurrentUserSid(std::vector<BYTE>* buf, std::string* err) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    *err = WinErrorText(::GetLastError());
    return false;
  }
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  buf->resize(needed ? needed : 1);
  const bool ok = ::GetTokenInformation(token, TokenUser, buf->data(), needed, &needed);
  const DWORD code = ::GetLastError();
  ::CloseHandle(token);
  if (!ok) *err = WinErrorText(code);
  return ok;
}

bool IsSep(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::wstring PrivateDirAccess(const std::wstring& user_sid) {
  return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user_sid + L")";
}

bool MakePrivateDirsWith(const PrivateDirCalls& calls, const std::string& base, const std::string& path,
                         std::string* err) {
  if (base.empty() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0 ||
      (!IsSep(base.back()) && !IsSep(path[base.size()]))) {
    *err = "mkdir " + path + ": not below " + base;
    return false;
  }
  std::vector<BYTE> user_buf;
  if (!CurrentUserSid(&user_buf, err)) {
    *err = "mkdir " + path + ": " + *err;
    return false;
  }
  PSID user = reinterpret_cast<TOKEN_USER*>(user_buf.data())->User.Sid;
  wchar_t* user_text = nullptr;
  if (!::ConvertSidToStringSidW(user, &user_text)) {
    *err = "mkdir " + path + ": " + WinErrorText(::GetLastError());
    return false;
  }
  const std::wstring sddl = PrivateDirAccess(user_text);
  ::LocalFree(user_text);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    *err = "mkdir " + path + ": " + WinErrorText(::GetLastError());
    return false;
  }
  struct Freed {
    PSECURITY_DESCRIPTOR sd;
    ~Freed() { ::LocalFree(sd); }
  } freed{sd};
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};

  size_t pos = base.size();
  while (pos < path.size()) {
    while (pos < path.size() && IsSep(path[pos])) ++pos;
    size_t next = path.find_first_of("\\/", pos);
    if (next == std::string::npos) next = path.size();
    if (next == pos) break;
    const std::string current = path.substr(0, next);
    pos = next;
    std::wstring w = Widen(current);
    if (calls.CreateDirectoryW(w.c_str(), &sa)) continue;  // ours, with our access list
    const DWORD e = ::GetLastError();
    if (e != ERROR_ALREADY_EXISTS) {
      *err = "mkdir " + current + ": " + WinErrorText(e);
      return false;
    }
    // Someone made it first, perhaps another account: a junction or a link
    // would lead elsewhere, and a directory of another account is theirs to
    // change under us.
    const DWORD attrs = calls.GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      *err = "mkdir " + current + ": " + WinErrorText(ERROR_DIRECTORY);
      return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR owner_sd = nullptr;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      const DWORD rc = calls.GetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                                   nullptr, nullptr, nullptr, &owner_sd);
      if (rc != ERROR_SUCCESS) {
        *err = "mkdir " + current + ": " + WinErrorText(rc);
        return false;
      }
    }
    const bool trusted = owner != nullptr && (::EqualSid(owner, user) || ::IsWellKnownSid(owner, WinLocalSystemSid) ||
                                              ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    if (owner_sd) ::LocalFree(owner_sd);
    if (!trusted) {
      *err = "mkdir " + current + ": not a private directory of the current user";
      return false;
    }
  }
  return true;
}

bool MakePrivateDirs(const std::string& base, const std::string& path, uint32_t /*mode*/, std::string* err) {
  return MakePrivateDirsWith(PrivateDirCalls{}, base, path, err);
}

bool OwnedByCurrentUser(const std::string& /*path*/) { return true; }

std::string Getenv(const char* name) {
  std::wstring wname = Widen(name);
  wchar_t small[512];
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), small, 512);
  if (n == 0) return std::string();
  if (n < 512) return Narrow(std::wstring_view(small, n));
  std::wstring big(n, L'\0');
  n = ::GetEnvironmentVariableW(wname.c_str(), big.data(), n);
  big.resize(n);
  return Narrow(big);
}

bool ExecutablePath(std::string* path, std::string* err) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      *err = WinErrorText(::GetLastError());
      return false;
    }
    if (n < buf.size()) {
      buf.resize(n);
      *path = Narrow(buf);
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

LocalTime Now() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  TIME_ZONE_INFORMATION tz;
  DWORD which = ::GetTimeZoneInformation(&tz);
  LONG bias = tz.Bias;
  const wchar_t* name = tz.StandardName;
  if (which == TIME_ZONE_ID_DAYLIGHT) {
    bias += tz.DaylightBias;
    name = tz.DaylightName;
  } else if (which != TIME_ZONE_ID_INVALID) {
    bias += tz.StandardBias;
  }
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.nanosecond = st.wMilliseconds * 1000000;
  t.utc_offset_minutes = -static_cast<int>(bias);
  t.zone_abbreviation = Narrow(name);
  return t;
}

namespace {
struct StartupInfo { int newmode; };
}  // namespace
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob, StartupInfo* info);

std::vector<std::string> Arguments(int argc, char** argv) {
  // The C runtime's own splitting of the wide command line: the same rules
  // as for argv, without the loss of a round trip through the ANSI code page.
  int wargc = 0;
  wchar_t** wargv = nullptr;
  wchar_t** wenv = nullptr;
  StartupInfo info{0};
  if (__wgetmainargs(&wargc, &wargv, &wenv, 0, &info) != 0 || wargv == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> out;
  for (int i = 0; i < wargc; ++i) out.push_back(Narrow(wargv[i]));
  return out;
}

void ExitNow(int status) { ::ExitProcess(static_cast<UINT>(status)); }

namespace {
std::atomic<int> pending_signal{0};
HANDLE signal_event = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  int sig = (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) ? 2 : 15;
  int expected = 0;
  // Room for one: a second event while one is pending is dropped.
  if (pending_signal.compare_exchange_strong(expected, sig)) ::SetEvent(signal_event);
  // The system ends the process when a close, log-off or shut-down handler
  // returns; stay here so that the main thread ends it with status 0.
  ::Sleep(INFINITE);
  return TRUE;
}
}  // namespace

void RunUntilSignal(const std::function<void()>& task) {
  // The console control events arrive on a thread the system starts, which
  // must not return for the close events: the main thread does the waiting
  // and ending, the task runs beside it.
  signal_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // The task's thread never ends of itself: when the task returns (the input
  // ended without a request) the thread stays parked until the signal ends
  // the process. Under Wine a thread ending while the main thread is in
  // ExitProcess now and then made the wineserver kill the process outright,
  // so that the parent saw SIGKILL instead of status 0.
  std::thread([task] {
    task();
    ::Sleep(INFINITE);
  }).detach();
  ::WaitForSingleObject(signal_event, INFINITE);
  ExitNow(0);
}

std::vector<uintptr_t> CaptureStack(int skip) {
  void* frames[62];
  USHORT n = ::RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), 62, frames, nullptr);
  std::vector<uintptr_t> out;
  for (USHORT i = 0; i < n; ++i) out.push_back(reinterpret_cast<uintptr_t>(frames[i]));
  return out;
}

std::string DescribeAddress(uintptr_t address) {
  HMODULE module = nullptr;
  char buf[40];
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(address), &module)) {
    wchar_t name[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(module, name, MAX_PATH);
    std::wstring_view full(name, n);
    size_t slash = full.find_last_of(L"\\/");
    std::snprintf(buf, sizeof buf, "+0x%llx",
                  static_cast<unsigned long long>(address - reinterpret_cast<uintptr_t>(module)));
    return Narrow(slash == std::wstring_view::npos ? full : full.substr(slash + 1)) + buf;
  }
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(address));
  return buf;
}

void InitProcess() {
  // Every DLL loaded from here on, by us or by a system DLL on our behalf,
  // comes from the system directory, never from beside the program.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A browser's host must never stop on an error dialog nobody sees.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace tolvane::os
