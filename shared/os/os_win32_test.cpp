// The Windows fallback log directory against what another account may have
// put there first. Wine keeps neither junctions nor other accounts'
// owners, so the system calls are staged; one run makes real directories.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "shared/os/os.h"
#include "shared/os/win32.h"

#include <sddl.h>

namespace tolvane::os {
namespace {

// What the staged file system holds at a path.
struct Staged {
  DWORD attributes;       // what GetFileAttributesW answers
  WELL_KNOWN_SID_TYPE owner;
  bool owner_is_user;     // the running account instead of `owner`
};

std::map<std::wstring, Staged> staged;
std::vector<std::wstring> created;
std::vector<std::wstring> created_access;  // the DACL each creation asked for, in SDDL

BOOL WINAPI FakeCreate(LPCWSTR path, LPSECURITY_ATTRIBUTES sa) {
  if (staged.count(path)) {
    ::SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  created.push_back(path);
  wchar_t* text = nullptr;
  if (sa && sa->lpSecurityDescriptor &&
      ::ConvertSecurityDescriptorToStringSecurityDescriptorW(sa->lpSecurityDescriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, nullptr)) {
    created_access.push_back(text);
    ::LocalFree(text);
  } else {
    created_access.push_back(L"");
  }
  staged[path] = Staged{FILE_ATTRIBUTE_DIRECTORY, WinNullSid, true};
  return TRUE;
}

DWORD WINAPI FakeAttributes(LPCWSTR path) {
  auto it = staged.find(path);
  return it == staged.end() ? INVALID_FILE_ATTRIBUTES : it->second.attributes;
}

std::vector<BYTE> UserSid() {
  HANDLE token;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD n = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  std::vector<BYTE> buf(n);
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buf.data(), n, &n));
  ::CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  return std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + ::GetLengthSid(sid));
}

std::wstring UserSidText() {
  std::vector<BYTE> sid = UserSid();
  wchar_t* text = nullptr;
  EXPECT_TRUE(::ConvertSidToStringSidW(sid.data(), &text));
  std::wstring out = text;
  ::LocalFree(text);
  return out;
}

// Answers with a security descriptor in one LocalAlloc block, as the
// system does (the caller frees it with LocalFree).
DWORD WINAPI FakeOwner(LPCWSTR path, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID*, PACL*, PACL*,
                       PSECURITY_DESCRIPTOR* sd) {
  const Staged& s = staged.at(path);
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (s.owner_is_user) {
    sid = UserSid();
  } else {
    EXPECT_TRUE(::CreateWellKnownSid(s.owner, nullptr, sid.data(), &size));
  }
  BYTE* block = static_cast<BYTE*>(::LocalAlloc(LPTR, sizeof(SECURITY_DESCRIPTOR) + sid.size()));
  auto* desc = reinterpret_cast<PSECURITY_DESCRIPTOR>(block);
  ::InitializeSecurityDescriptor(desc, SECURITY_DESCRIPTOR_REVISION);
  PSID copy = block + sizeof(SECURITY_DESCRIPTOR);
  memcpy(copy, sid.data(), sid.size());
  ::SetSecurityDescriptorOwner(desc, copy, FALSE);
  *owner = copy;
  *sd = desc;
  return ERROR_SUCCESS;
}

TEST(MakePrivateDirs, RefusesWhatAnotherAccountPreparedAndMakesTheRestPrivate) {
  const PrivateDirCalls calls{FakeCreate, FakeAttributes, FakeOwner};
  const std::wstring dir = L"C:\\Windows\\Temp\\tolvane-helper";
  const std::wstring log = dir + L"\\tolvane-helper.log";
  constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
  const struct Case {
    const char* name;
    bool stage;  // whether the directory exists before us
    Staged existing;
    std::string err;  // empty: accepted
  } cases[] = {
      {"missing: made with our access list", false, {}, ""},
      {"ours", true, {kDir, WinNullSid, true}, ""},
      {"SYSTEM's", true, {kDir, WinLocalSystemSid, false}, ""},
      {"Administrators'", true, {kDir, WinBuiltinAdministratorsSid, false}, ""},
      {"the Users group's", true, {kDir, WinBuiltinUsersSid, false},
       "mkdir C:\\Windows\\Temp\\tolvane-helper: not a private directory of the current user"},
      {"Everyone's", true, {kDir, WinWorldSid, false},
       "mkdir C:\\Windows\\Temp\\tolvane-helper: not a private directory of the current user"},
      {"a junction, whoever owns it", true, {kDir | FILE_ATTRIBUTE_REPARSE_POINT, WinNullSid, true},
       "mkdir C:\\Windows\\Temp\\tolvane-helper: not a private directory of the current user"},
      {"a file", true, {FILE_ATTRIBUTE_NORMAL, WinNullSid, true},
       "mkdir C:\\Windows\\Temp\\tolvane-helper: " + WinErrorText(ERROR_DIRECTORY)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    staged.clear();
    created.clear();
    created_access.clear();
    if (c.stage) staged[dir] = c.existing;
    std::string err;
    const bool ok = MakePrivateDirsWith(calls, "C:\\Windows\\Temp", Narrow(log), &err);
    EXPECT_EQ(ok, c.err.empty());
    EXPECT_EQ(err, c.err);
    // Only what did not exist is made, each with the access list that keeps
    // other accounts out; nothing at all below a refused directory.
    std::vector<std::wstring> want;
    if (!c.stage) want.push_back(dir);
    if (c.err.empty()) want.push_back(log);
    EXPECT_EQ(created, want);
    for (const std::wstring& a : created_access) EXPECT_EQ(a, PrivateDirAccess(UserSidText()));
  }
}

TEST(MakePrivateDirs, MakesRealDirectories) {
  const std::string base = Narrow(std::filesystem::temp_directory_path().wstring());
  const std::string path = base + "\\tolvane-os-test-" + std::to_string(::GetCurrentProcessId()) + "\\a\\b";
  std::string err;
  ASSERT_TRUE(MakePrivateDirs(base, path, 0700, &err)) << err;
  EXPECT_TRUE(std::filesystem::is_directory(Widen(path)));
  ASSERT_TRUE(MakePrivateDirs(base, path, 0700, &err)) << "again, now that it is there and ours: " << err;
  EXPECT_FALSE(MakePrivateDirs(base + "\\elsewhere", path, 0700, &err));
  std::filesystem::remove_all(Widen(base + "\\tolvane-os-test-" + std::to_string(::GetCurrentProcessId())));
}

// The judge OpenProgram applies to a handle's owner and access list, with
// the lists Wine's own files never carry (another account's owner, a user
// given write access): what decides whether admin starts a program.
TEST(OpenProgram, JudgesTheOwnerAndTheAccessList) {
  const struct Case {
    const wchar_t* sddl;
    std::string why;  // "" when it may run
  } cases[] = {
      {L"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)", ""},
      {L"O:SYD:(A;;FA;;;SY)(A;;0x1200a9;;;WD)", ""},  // everyone may read and run it
      {L"O:BUD:(A;;FA;;;SY)", "C:\\p.exe belongs to S-1-5-32-545"},
      {L"O:BAD:(A;;FA;;;SY)(A;;FW;;;BU)", "C:\\p.exe can be changed by S-1-5-32-545"},
      {L"O:BAD:(A;;WD;;;WD)", "C:\\p.exe can be changed by S-1-1-0"},
      {L"O:BAD:(A;OICIIO;FA;;;BU)", ""},  // inherited by children only
      {L"O:BA", "C:\\p.exe has no access list: anyone can change it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.sddl));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &sd, nullptr));
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    EXPECT_EQ(JudgeSecurity(owner, present ? dacl : nullptr, nullptr, "C:\\p.exe"), c.why);
    ::LocalFree(sd);
  }
}

// On real files: a program is held open against writes and deletion while
// it is judged and started; a directory is no program; and diagnose's
// reader takes regular files only.
TEST(OpenProgram, HoldsTheFileAndTakesOnlyAFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("open_program_" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(dir);
  const std::string prog = (dir / "p.exe").string();
  { std::FILE* f = std::fopen(prog.c_str(), "wb"); std::fputs("MZ", f); std::fclose(f); }
  std::string why;
  File held = OpenProgram(prog, &why);
  ASSERT_TRUE(held.valid()) << why;
  EXPECT_FALSE(::DeleteFileW(Widen(prog).c_str())) << "deleted while held";
  HANDLE w = ::CreateFileW(Widen(prog).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(w, INVALID_HANDLE_VALUE) << "opened for writing while held";
  if (w != INVALID_HANDLE_VALUE) ::CloseHandle(w);
  held = File();
  // A folder is refused at the open already (no backup semantics asked).
  EXPECT_FALSE(OpenProgram(dir.string(), &why).valid());
  EXPECT_NE(why.find(dir.string()), std::string::npos) << why;
  std::string err;
  EXPECT_FALSE(OpenRegularForRead(dir.string(), &err).valid());
  EXPECT_TRUE(OpenRegularForRead(prog, &err).valid()) << err;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tolvane::os
