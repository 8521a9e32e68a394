// Windows side of the operating-system layer.
#include "shared/os/os.h"
#include "shared/os/win32.h"

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace tolvane::os {

namespace {
bool CurrentUserSid(std::vector<BYTE>* buf, std::string* err);
bool IsSep(char c);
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

void File::CloseOwned(intptr_t handle) { ::CloseHandle(H(handle)); }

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

FileCalls& Calls() {
  static FileCalls calls;
  return calls;
}

NTSTATUS CreateAt(HANDLE* out, ACCESS_MASK access, HANDLE parent, const std::wstring& name, PSECURITY_DESCRIPTOR sd,
                  ULONG share, ULONG disposition, ULONG options, ULONG_PTR* what_happened) {
  static const auto ntdll_create = reinterpret_cast<NtCreateFileCall>(reinterpret_cast<void*>(SystemProc(L"ntdll.dll", "NtCreateFile")));
  NtCreateFileCall create = Calls().NtCreateFile != nullptr ? Calls().NtCreateFile : ntdll_create;
  if (create == nullptr) return static_cast<NTSTATUS>(0xC0000002L);  // STATUS_NOT_IMPLEMENTED
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attrs;
  InitializeObjectAttributes(&attrs, &text, OBJ_CASE_INSENSITIVE, parent, sd);
  IO_STATUS_BLOCK io{};
  *out = INVALID_HANDLE_VALUE;
  const NTSTATUS status = create(out, access, &attrs, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                                 options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) *out = INVALID_HANDLE_VALUE;
  if (what_happened != nullptr) *what_happened = io.Information;
  return status;
}

DWORD StatusError(NTSTATUS status) {
  using Convert = ULONG(NTAPI*)(NTSTATUS);
  static const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(SystemProc(L"ntdll.dll", "RtlNtStatusToDosError")));
  return convert != nullptr ? convert(status) : ERROR_GEN_FAILURE;
}

constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);   // STATUS_OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);  // STATUS_OBJECT_NAME_COLLISION

// What a folder of a walk is opened with: enough to judge it and to open
// below it. Without FILE_SHARE_DELETE: while it is held nobody can rename
// or remove it, so every name below it stays where it was judged.
constexpr ACCESS_MASK kFolderAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr ULONG kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Only what others can do to a folder that lets them add entries: take it
// over, change its access list or rename or remove it.
constexpr DWORD kTakeOverRights = WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_ALL;

// The attributes of what `h` opened, asked of the handle itself.
bool AttributesOf(HANDLE h, DWORD* attributes) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!Calls().GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
  *attributes = info.FileAttributes;
  return true;
}

// The judge of JudgeSecurity, on what `h` opened. Fails only when the
// security cannot be read at all.
bool JudgeHandle(HANDLE h, PSID me, const std::string& shown, DWORD rights, std::string* why, std::string* err) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = Calls().GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) {
    *err = "security of " + shown + ": " + WinErrorText(rc);
    return false;
  }
  *why = JudgeSecurity(owner, dacl, me, shown, rights);
  ::LocalFree(sd);
  return true;
}

// How a walk treats the folders it passes.
struct WalkRule {
  bool create = false;                  // missing folders are made
  PSECURITY_DESCRIPTOR made = nullptr;  // the security those get; null: inherited
  bool private_dirs = false;            // each must be ours alone (no link at all)
  PSECURITY_DESCRIPTOR repair = nullptr;  // a last folder found there gets this access list
};

// Where a walk stands: a held folder, its name for messages, and whether
// accounts other than the administrators and us may add entries to it
// (known once asked).
struct Place {
  File h;
  std::string shown;
  int others_add = -1;  // -1: not asked yet
  bool created = false;  // made by this walk
};

bool OthersAdd(Place* at, PSID me, std::string* err) {
  if (at->others_add < 0) {
    std::string why;
    if (!JudgeHandle(H(at->h.handle()), me, at->shown, kChangeRights, &why, err)) return false;
    at->others_add = why.empty() ? 0 : 1;
  }
  return true;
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

std::vector<std::string> Components(std::string_view rest) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < rest.size()) {
    const size_t next = std::min(rest.find_first_of("\\/", pos), rest.size());
    if (next > pos && rest.substr(pos, next - pos) != ".") parts.emplace_back(rest.substr(pos, next - pos));
    pos = next + 1;
  }
  return parts;
}

std::string Below(const std::string& shown, const std::string& name) {
  if (shown.empty() || shown == ".") return name;
  return shown.back() == '\\' || shown.back() == '/' ? shown + name : shown + "\\" + name;
}

// Opens the start of `path` (its volume root, or the current folder for a
// relative path), which is taken as it is.
bool OpenStart(const std::string& path, Place* at, std::string* err) {
  const size_t root = RootLength(path);
  const std::string start = root == 0 ? "." : path.substr(0, root);
  HANDLE h = ::CreateFileW(Widen(start).c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = "open " + start + ": " + WinErrorText(::GetLastError());
    return false;
  }
  at->h = File::Adopt(I(h), true);
  at->shown = root == 0 ? "" : start;
  at->others_add = -1;
  return true;
}

// Walks from `at` through the folders `parts`, one at a time, each opened
// relative to the one before without following a reparse point, judged on
// its handle and held while the next is opened below it. A reparse point
// (junction, symbolic link) is followed only where nobody but the
// administrators and we could have made it, and never for private folders.
bool WalkDirs(Place* at, const std::vector<std::string>& parts, const WalkRule& rule, PSID me, std::string* err) {
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    const std::wstring wname = Widen(name);
    const std::string here = Below(at->shown, name);
    const std::string verb = rule.create ? "mkdir " : "open ";
    const bool last = i + 1 == parts.size();
    HANDLE parent = H(at->h.handle());
    HANDLE h = INVALID_HANDLE_VALUE;
    const ULONG options = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT;
    NTSTATUS status = CreateAt(&h, kFolderAccess, parent, wname, nullptr, kFolderShare, FILE_OPEN, options, nullptr);
    bool created = false;
    if (status == kNameNotFound && rule.create) {
      status = CreateAt(&h, kFolderAccess, parent, wname, rule.made, kFolderShare, FILE_CREATE, options, nullptr);
      created = status >= 0;
      // Made by someone else meanwhile: judged below like any found one.
      if (status == kNameCollision) {
        status = CreateAt(&h, kFolderAccess, parent, wname, nullptr, kFolderShare, FILE_OPEN, options, nullptr);
      }
    }
    if (status < 0) {
      *err = verb + here + ": " + WinErrorText(StatusError(status));
      return false;
    }
    File next = File::Adopt(I(h), true);
    DWORD attributes = 0;
    if (!AttributesOf(h, &attributes)) {
      *err = verb + here + ": " + WinErrorText(::GetLastError());
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      if (rule.private_dirs) {
        *err = "mkdir " + here + ": not a private directory of the current user";
        return false;
      }
      // The folder it is in must be beyond others' reach, and so must the
      // link itself; then the system follows it from the held parent.
      if (!OthersAdd(at, me, err)) return false;
      if (at->others_add == 1) {
        *err = here + " is a link (reparse point) in a folder another account can change";
        return false;
      }
      std::string why;
      if (!JudgeHandle(h, me, here, kChangeRights, &why, err)) return false;
      if (!why.empty()) {
        *err = why;
        return false;
      }
      status = CreateAt(&h, kFolderAccess, parent, wname, nullptr, kFolderShare, FILE_OPEN,
                        FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, nullptr);
      if (status < 0) {
        *err = verb + here + ": " + WinErrorText(StatusError(status));
        return false;
      }
      next = File::Adopt(I(h), true);
    }
    Place found{std::move(next), here, -1, created};
    if (rule.private_dirs) {
      std::string why;
      if (!JudgeHandle(h, me, here, kChangeRights, &why, err)) return false;
      if (!why.empty()) {
        *err = "mkdir " + here + ": not a private directory of the current user";
        return false;
      }
      found.others_add = 0;
    } else if (last && rule.repair != nullptr && !created) {
      // Handled by the caller, with its own texts.
    } else if (rule.create && !created) {
      // A folder to make or use for our files, in one where other accounts
      // may add folders (as C:\ProgramData): one of theirs could be changed
      // under us at any time.
      if (!OthersAdd(at, me, err)) return false;
      if (at->others_add == 1) {
        std::string why;
        if (!JudgeHandle(h, me, here, kTakeOverRights, &why, err)) return false;
        if (!why.empty()) {
          *err = why;
          return false;
        }
      }
    }
    *at = std::move(found);
  }
  return true;
}

bool WalkTo(const std::string& path, const WalkRule& rule, Place* at, std::string* err) {
  if (path.empty()) {
    *err = (rule.create ? "mkdir : " : "open : ") + WinErrorText(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::vector<BYTE> me_buf;
  std::string ignored;
  PSID me = CurrentUserSid(&me_buf, &ignored) ? reinterpret_cast<TOKEN_USER*>(me_buf.data())->User.Sid : nullptr;
  return OpenStart(path, at, err) && WalkDirs(at, Components(std::string_view(path).substr(RootLength(path))), rule, me, err);
}

// The folder part and the last name of `path`.
void SplitLast(const std::string& path, std::string* dir, std::string* name) {
  const size_t slash = path.find_last_of("\\/");
  const size_t root = RootLength(path);
  if (slash == std::string::npos) {
    *dir = root > 0 ? path.substr(0, root) : ".";
  } else {
    *dir = slash + 1 <= root ? path.substr(0, root) : path.substr(0, slash);
  }
  *name = slash == std::string::npos ? path.substr(root) : path.substr(slash + 1);
}

// Opens the file `name` in the held folder `dir` without following a
// reparse point, and refuses one: nothing is ever written through a link.
File OpenIn(const Place& dir, const std::string& name, const std::string& shown, ACCESS_MASK access, ULONG share,
            ULONG disposition, NTSTATUS* status, std::string* err) {
  HANDLE h = INVALID_HANDLE_VALUE;
  *status = CreateAt(&h, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, H(dir.h.handle()), Widen(name), nullptr, share,
                     disposition, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, nullptr);
  if (*status < 0) {
    *err = "open " + shown + ": " + WinErrorText(StatusError(*status));
    return File();
  }
  File f = File::Adopt(I(h), true);
  DWORD attributes = 0;
  if (!AttributesOf(h, &attributes) || (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      ::GetFileType(h) != FILE_TYPE_DISK) {
    *err = "open " + shown + ": not a regular file";
    return File();
  }
  return f;
}

// Renames the open file `f` to `name` in the held folder `dir`. The NT call
// itself: the name is relative to the folder's handle (RootDirectory),
// which Wine's SetFileInformationByHandle turns into a path relative to the
// current directory and then rejects.
bool RenameIn(const File& f, const Place& dir, const std::string& name, bool replace, DWORD* error) {
  struct RenameInformation {  // FILE_RENAME_INFORMATION
    BOOLEAN ReplaceIfExists;
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[1];
  };
  using SetInformation = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
  static const auto set = reinterpret_cast<SetInformation>(
      reinterpret_cast<void*>(SystemProc(L"ntdll.dll", "NtSetInformationFile")));
  constexpr ULONG kFileRenameInformation = 10;
  if (set == nullptr) {
    *error = ::GetLastError();
    return false;
  }
  const std::wstring target = Widen(name);
  std::vector<BYTE> buf(sizeof(RenameInformation) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInformation*>(buf.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = H(dir.h.handle());
  info->FileNameLength = static_cast<ULONG>(target.size() * sizeof(wchar_t));
  ::memcpy(info->FileName, target.data(), info->FileNameLength);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = set(H(f.handle()), &io, info, static_cast<ULONG>(buf.size()), kFileRenameInformation);
  if (status >= 0) return true;
  *error = StatusError(status);
  return false;
}

}  // namespace

FileCalls UseFileCalls(const FileCalls& calls) {
  const FileCalls before = Calls();
  Calls() = calls;
  return before;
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

namespace {

// The folder of `path`, walked to by handle, and the file's name in it.
bool WalkToParent(const std::string& path, Place* at, std::string* name, std::string* err) {
  std::string dir;
  SplitLast(path, &dir, name);
  std::string werr;
  if (!WalkTo(dir, WalkRule{}, at, &werr)) {
    *err = "open " + path + ": " + werr;
    return false;
  }
  return true;
}

}  // namespace

File OpenForAppend(const std::string& path, std::string* err) {
  Place at;
  std::string name;
  if (!WalkToParent(path, &at, &name, err)) return File();
  // FILE_APPEND_DATA alone makes every write land at the end, also when
  // several processes append at once.
  NTSTATUS status = 0;
  return OpenIn(at, name, path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN_IF,
                &status, err);
}

File OpenLogForAppend(const std::string& path, uint64_t limit, std::string* err) {
  Place at;
  std::string name;
  if (!WalkToParent(path, &at, &name, err)) return File();
  for (int attempt = 0;; ++attempt) {
    // DELETE as well: the file is renamed through this very handle, inside
    // the folder held since the walk, so a fresh file that another helper
    // has put under the name meanwhile is never the one moved.
    NTSTATUS status = 0;
    File f = OpenIn(at, name, path, FILE_APPEND_DATA | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    FILE_OPEN_IF, &status, err);
    LARGE_INTEGER size{};
    if (!f.valid() || attempt >= 3 || !::GetFileSizeEx(H(f.handle()), &size) ||
        static_cast<uint64_t>(size.QuadPart) <= limit) {
      return f;
    }
    DWORD ignored = 0;
    if (!RenameIn(f, at, name + ".1", true, &ignored)) return f;  // not rotated this time; the next run tries again
  }
}

File OpenForRead(const std::string& path, std::string* err) {
  return Open(path, GENERIC_READ, OPEN_EXISTING, err);
}

File CreateForWrite(const std::string& path, bool overwrite, std::string* err) {
  return Open(path, GENERIC_WRITE, overwrite ? CREATE_ALWAYS : CREATE_NEW, err);
}

File OpenForReadNoWait(const std::string& path, std::string* err) { return OpenForRead(path, err); }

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

ReadResult ReadFileBelow(const std::string& base, const std::string& rest, size_t limit, std::string* bytes,
                         bool* missing, std::string* err) {
  constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003AL);    // STATUS_OBJECT_PATH_NOT_FOUND
  constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);   // STATUS_NOT_A_DIRECTORY
  bytes->clear();
  *missing = false;
  Place at;
  if (!WalkTo(base, WalkRule{}, &at, err)) return ReadResult::OpenFailed;
  std::vector<std::string> parts = Components(rest);
  if (parts.empty()) {
    *err = "open " + base + ": not a regular file";
    return ReadResult::OpenFailed;
  }
  // ".." would climb out of `base` into whatever the data chose.
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
    *err = "open " + Below(at.shown, rest) + ": names \"..\", not followed";
    return ReadResult::OpenFailed;
  }
  const std::string name = parts.back();
  parts.pop_back();
  // Each name opened relative to the folder before, a reparse point as
  // itself: it is refused, never followed.
  auto open_below = [&](const std::string& part, const std::string& here, ACCESS_MASK access, ULONG share,
                        ULONG options, File* out) {
    HANDLE h = INVALID_HANDLE_VALUE;
    const NTSTATUS status = CreateAt(&h, access, H(at.h.handle()), Widen(part), nullptr, share, FILE_OPEN,
                                     options | FILE_OPEN_REPARSE_POINT, nullptr);
    if (status < 0) {
      *missing = status == kNameNotFound || status == kPathNotFound || status == kNotADirectory;
      *err = "open " + here + ": " + WinErrorText(StatusError(status));
      return false;
    }
    *out = File::Adopt(I(h), true);
    DWORD attributes = 0;
    if (!AttributesOf(h, &attributes)) {
      *err = "open " + here + ": " + WinErrorText(::GetLastError());
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      *err = here + " is a link (reparse point), not followed";
      return false;
    }
    return true;
  };
  for (const std::string& part : parts) {
    const std::string here = Below(at.shown, part);
    File next;
    if (!open_below(part, here, kFolderAccess, kFolderShare, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT,
                    &next)) {
      return ReadResult::OpenFailed;
    }
    at.h = std::move(next);
    at.shown = here;
  }
  const std::string shown = Below(at.shown, name);
  File f;
  if (!open_below(name, shown, GENERIC_READ | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_NON_DIRECTORY_FILE, &f)) {
    return ReadResult::OpenFailed;
  }
  if (::GetFileType(H(f.handle())) != FILE_TYPE_DISK) {
    *err = "open " + shown + ": not a regular file";
    return ReadResult::OpenFailed;
  }
  return ReadBounded(&f, limit, bytes, err);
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

std::string JudgeSecurity(PSID owner, PACL dacl, PSID me, const std::string& path, DWORD rights) {
  const bool owner_ok = owner == nullptr || AdministrativeSid(owner) || (me != nullptr && ::EqualSid(owner, me));
  if (!owner_ok) return path + " belongs to " + SidName(owner);
  if (dacl == nullptr) return path + " has no access list: anyone can change it";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (ace->AceFlags & INHERIT_ONLY_ACE) continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID who = &allowed->SidStart;
    if (!(allowed->Mask & rights) || AdministrativeSid(who) || (me != nullptr && ::EqualSid(who, me)) ||
        (owner != nullptr && ::EqualSid(who, owner))) {
      continue;
    }
    return path + " can be changed by " + SidName(who);
  }
  return "";
}

bool UsersMayRun(PACL dacl) {
  static const wchar_t* const kUsersSids[] = {L"S-1-5-32-545", L"S-1-1-0", L"S-1-5-11", L"S-1-5-4"};
  if (dacl == nullptr) return true;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  DWORD allowed = 0, denied = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || (ace->AceFlags & INHERIT_ONLY_ACE)) continue;
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE && ace->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    // Both kinds of entry have the same layout.
    auto* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    bool users = false;
    for (const wchar_t* t : kUsersSids) {
      PSID sid = nullptr;
      if (!::ConvertStringSidToSidW(t, &sid)) continue;
      users = users || ::EqualSid(sid, &entry->SidStart);
      ::LocalFree(sid);
    }
    if (!users) continue;
    DWORD mask = entry->Mask;
    ::MapGenericMask(&mask, &mapping);
    // An entry decides only the rights that no earlier one decided.
    if (ace->AceType == ACCESS_DENIED_ACE_TYPE) {
      denied |= mask & ~allowed;
    } else {
      allowed |= mask & ~denied;
    }
  }
  constexpr DWORD kRun = FILE_READ_DATA | FILE_EXECUTE;
  return (allowed & ~denied & kRun) == kRun;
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

// MakeDirs, giving each folder it creates the security descriptor `made`
// (null: the one inherited from the parent), and the last one, when it was
// there before, the access list of `repair` (see RepairAdminFolder).
bool MakeDirChain(const std::string& path, PSECURITY_DESCRIPTOR made, PSECURITY_DESCRIPTOR repair, Place* at,
                  std::string* err) {
  WalkRule rule;
  rule.create = true;
  rule.made = made;
  rule.repair = repair;
  return WalkTo(path, rule, at, err);
}

// A folder that was there before us (C:\ProgramData lets every user create
// one) gets the protected access list too, but only when it belongs to the
// administrators (or the administrator running this): anyone else's is
// refused, since its owner could change the list back at any time. Judged
// and changed on the handle the walk holds.
bool RepairAdminFolder(const Place& at, PSECURITY_DESCRIPTOR wanted, std::string* err) {
  const std::string& path = at.shown;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = Calls().GetSecurityInfo(H(at.h.handle()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                     nullptr, nullptr, &sd);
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
  // The held handle was opened to judge only: the same folder again,
  // relative to it (an empty name), with the right to change its list.
  HANDLE h = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      CreateAt(&h, READ_CONTROL | WRITE_DAC | SYNCHRONIZE, H(at.h.handle()), std::wstring(), nullptr, kFolderShare,
               FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr);
  if (status < 0) {
    *err = "access list of " + path + ": " + WinErrorText(StatusError(status));
    return false;
  }
  File writable = File::Adopt(I(h), true);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted);
  rc = Calls().SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) {
    *err = "access list of " + path + ": " + WinErrorText(rc);
    return false;
  }
  return true;
}

}  // namespace

bool MakeDirs(const std::string& path, uint32_t /*mode*/, std::string* err) {
  Place at;
  return MakeDirChain(path, nullptr, nullptr, &at, err);
}

bool MakeDirsFor(const std::string& path, uint32_t /*mode*/, DirAccess access, std::string* err) {
  Place at;
  if (access != DirAccess::AdminOnly) return MakeDirChain(path, nullptr, nullptr, &at, err);
  // Protected (nothing inherited from C:\ProgramData, where every user may
  // create folders): SYSTEM and Administrators full control, Users read and
  // execute, for the folder and all that is created in it.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)", SDDL_REVISION_1, &sd, nullptr)) {
    *err = "security descriptor: " + WinErrorText(::GetLastError());
    return false;
  }
  // Whether the last folder is new is known only at its creation; one
  // that was there is repaired on the handle the walk ends with.
  bool ok = MakeDirChain(path, sd, sd, &at, err);
  if (ok && !at.created) ok = RepairAdminFolder(at, sd, err);
  ::LocalFree(sd);
  return ok;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, uint32_t /*mode*/, bool replace,
                         std::string* err) {
  std::string dir, base;
  SplitLast(path, &dir, &base);
  // The folder is opened once and held; the temporary file is made,
  // renamed and (on failure) removed inside that very folder, whatever
  // happens to the names above it meanwhile.
  Place at;
  if (!WalkTo(dir, WalkRule{}, &at, err)) return false;
  // Created exclusively and without following a reparse point: whatever
  // another account planted under the name makes the attempt fail, and the
  // next one takes an unpredictable name.
  std::string temp;
  File f;
  NTSTATUS status = 0;
  std::string werr;
  for (int attempt = 0; attempt < 16 && !f.valid(); ++attempt) {
    temp = "." + base + ".tmp";
    if (attempt > 0) {
      LARGE_INTEGER now;
      ::QueryPerformanceCounter(&now);
      char suffix[40];
      std::snprintf(suffix, sizeof suffix, "-%lx-%llx", ::GetCurrentProcessId(),
                    static_cast<unsigned long long>(now.QuadPart) + static_cast<unsigned long long>(attempt));
      temp += suffix;
    }
    f = OpenIn(at, temp, Below(dir, temp), GENERIC_WRITE | DELETE, 0, FILE_CREATE, &status, &werr);
    if (!f.valid() && status != kNameCollision) break;
  }
  const std::string temp_path = Below(dir, temp);
  if (!f.valid()) {
    *err = status < 0 ? "create " + temp_path + ": " + WinErrorText(StatusError(status)) : werr;
    return false;
  }
  bool ok = f.WriteAll(bytes.data(), bytes.size(), &werr) && f.Sync(&werr);
  if (!ok) werr = "write " + temp_path + ": " + werr;
  // Renamed through its own handle into the held folder: ReplaceIfExists
  // replaces a link at `path` rather than following it, and without it
  // anything at `path` makes the rename fail.
  DWORD e = 0;
  if (ok && !RenameIn(f, at, base, replace, &e)) {
    werr = !replace && (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)
               ? path + " exists"
               : "rename " + temp_path + " to " + path + ": " + WinErrorText(e);
    ok = false;
  }
  if (!ok) {
    // Removed through the handle too: only the file we made.
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(H(f.handle()), FileDispositionInfo, &gone, sizeof gone);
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

bool MakePrivateDirs(const std::string& base, const std::string& path, uint32_t /*mode*/, std::string* err) {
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
  // `base` is reached like any folder; below it, every folder must be a
  // plain one of ours (or the administrators') that nobody else can
  // change, judged on the handle it was opened or made with.
  Place at;
  if (!WalkTo(base, WalkRule{}, &at, err)) return false;
  WalkRule rule;
  rule.create = true;
  rule.made = sd;
  rule.private_dirs = true;
  return WalkDirs(&at, Components(std::string_view(path).substr(base.size())), rule, user, err);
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

std::string ProgramDir(const std::string& program) {
  const size_t slash = program.find_last_of("\\/");
  return slash == std::string::npos ? "." : program.substr(0, slash);
}

bool RunningProgramDir(std::string* dir, std::string* err) {
  std::string self;
  if (!ExecutablePath(&self, err)) return false;
  *dir = ProgramDir(self);
  return true;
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
