// Files and folders on Windows against what another account may have put
// there first. Wine keeps neither junctions nor other accounts' owners, so
// those answers are staged on real folders; the rest are the real calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwctype>
#include <fstream>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "shared/os/os.h"
#include "shared/os/win32.h"

#include <sddl.h>

namespace tolvane::os {
namespace {

namespace fs = std::filesystem;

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

// A staged file system over real folders: what Wine never shows (a
// reparse point, another account's owner, an access list letting others
// write) is answered for the handles of the paths staged here, found by
// the handle's own path; everything else is the real call. Every folder
// and file made through NtCreateFile is recorded with the access list it
// was made with.
std::map<std::wstring, DWORD> staged_attributes;   // added to the real ones
std::map<std::wstring, std::wstring> staged_security;  // SDDL, "<me>" for the running account
std::vector<std::wstring> created;
std::vector<std::wstring> created_access;  // in SDDL
std::vector<std::wstring> set_access;      // the lists set on handles, in SDDL

std::wstring Key(std::wstring p) {
  if (p.rfind(L"\\\\?\\", 0) == 0) p = p.substr(4);
  for (wchar_t& c : p) c = static_cast<wchar_t>(::towlower(c));
  while (!p.empty() && p.back() == L'\\') p.pop_back();
  return p;
}

std::wstring PathOfHandle(HANDLE h) {
  wchar_t buf[1024];
  const DWORD n = ::GetFinalPathNameByHandleW(h, buf, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  return n > 0 && n < 1024 ? Key(std::wstring(buf, n)) : L"";
}

BOOL WINAPI StagedAttributes(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID out, DWORD size) {
  if (!::GetFileInformationByHandleEx(h, kind, out, size)) return FALSE;
  auto it = staged_attributes.find(PathOfHandle(h));
  if (kind == FileAttributeTagInfo && it != staged_attributes.end()) {
    static_cast<FILE_ATTRIBUTE_TAG_INFO*>(out)->FileAttributes |= it->second;
  }
  return TRUE;
}

DWORD WINAPI StagedSecurity(HANDLE h, SE_OBJECT_TYPE type, SECURITY_INFORMATION which, PSID* owner, PSID* group,
                            PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* sd) {
  auto it = staged_security.find(PathOfHandle(h));
  if (it == staged_security.end()) return ::GetSecurityInfo(h, type, which, owner, group, dacl, sacl, sd);
  std::wstring sddl = it->second;
  for (size_t at; (at = sddl.find(L"<me>")) != std::wstring::npos;) sddl.replace(at, 4, UserSidText());
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, sd, nullptr)) {
    return ::GetLastError();
  }
  BOOL present = FALSE, defaulted = FALSE;
  if (owner) ::GetSecurityDescriptorOwner(*sd, owner, &defaulted);
  if (dacl) {
    ::GetSecurityDescriptorDacl(*sd, &present, dacl, &defaulted);
    if (!present) *dacl = nullptr;
  }
  return ERROR_SUCCESS;
}

NTSTATUS NTAPI RecordingCreate(PHANDLE h, ACCESS_MASK access, POBJECT_ATTRIBUTES attrs, PIO_STATUS_BLOCK io,
                               PLARGE_INTEGER size, ULONG attributes, ULONG share, ULONG disposition, ULONG options,
                               PVOID ea, ULONG ea_size) {
  static const auto real = reinterpret_cast<NtCreateFileCall>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
  const NTSTATUS status = real(h, access, attrs, io, size, attributes, share, disposition, options, ea, ea_size);
  if (status >= 0 && disposition == FILE_CREATE) {
    std::wstring name(attrs->ObjectName->Buffer, attrs->ObjectName->Length / sizeof(wchar_t));
    created.push_back(PathOfHandle(attrs->RootDirectory) + L"\\" + Key(name));
    wchar_t* text = nullptr;
    if (attrs->SecurityDescriptor != nullptr &&
        ::ConvertSecurityDescriptorToStringSecurityDescriptorW(attrs->SecurityDescriptor, SDDL_REVISION_1,
                                                               DACL_SECURITY_INFORMATION, &text, nullptr)) {
      created_access.push_back(text);
      ::LocalFree(text);
    } else {
      created_access.push_back(L"");
    }
  }
  return status;
}

DWORD WINAPI RecordingSetSecurity(HANDLE h, SE_OBJECT_TYPE type, SECURITY_INFORMATION which, PSID owner, PSID group,
                                  PACL dacl, PACL sacl) {
  SECURITY_DESCRIPTOR sd;
  ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE);
  if (which & PROTECTED_DACL_SECURITY_INFORMATION) ::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  wchar_t* text = nullptr;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(&sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
    set_access.push_back(PathOfHandle(h) + L" " + text);
    ::LocalFree(text);
  }
  return ::SetSecurityInfo(h, type, which, owner, group, dacl, sacl);
}

// A fresh real folder per test, the staged calls in use meanwhile.
class Staged : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("os_win32_test_" + std::to_string(::GetCurrentProcessId()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    before_ = UseFileCalls(FileCalls{RecordingCreate, StagedAttributes, StagedSecurity, RecordingSetSecurity});
    Reset();
  }
  void TearDown() override {
    UseFileCalls(before_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Reset() {
    staged_attributes.clear();
    staged_security.clear();
    created.clear();
    created_access.clear();
    set_access.clear();
  }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  void Stage(const std::string& name, const std::wstring& sddl, DWORD attributes = 0) {
    const std::wstring key = Key(Widen(PathOf(name)));
    if (!sddl.empty()) staged_security[key] = sddl;
    if (attributes) staged_attributes[key] = attributes;
  }
  std::wstring Made(const std::string& name) const { return Key(Widen(PathOf(name))); }

  fs::path dir_;
  FileCalls before_;
};

// Owners and access lists, in SDDL.
const wchar_t kMine[] = L"O:<me>D:P(A;OICI;FA;;;<me>)(A;OICI;FA;;;SY)";
const wchar_t kMineEveryoneWrites[] = L"O:<me>D:(A;;FA;;;<me>)(A;;FA;;;WD)";
const wchar_t kSystems[] = L"O:SYD:(A;;FA;;;SY)";
const wchar_t kAdmins[] = L"O:BAD:(A;;FA;;;BA)";
const wchar_t kUsers[] = L"O:BUD:(A;;FA;;;BU)";
const wchar_t kEveryones[] = L"O:WDD:(A;;FA;;;WD)";
// As C:\ProgramData: the administrators', every user may add folders.
const wchar_t kUsersAdd[] = L"O:BAD:(A;;FA;;;BA)(A;;0x100026;;;BU)";
const wchar_t kUsersMayReAcl[] = L"O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)";

// The private log folder (C:\Windows\Temp\tolvane-helper) against what
// another account may have put there first.
TEST_F(Staged, MakePrivateDirsRefusesWhatAnotherAccountPreparedAndMakesTheRestPrivate) {
  const std::string not_private = "mkdir " + PathOf("tolvane-helper") + ": not a private directory of the current user";
  const struct Case {
    const char* name;
    const wchar_t* existing;  // null: the folder is not there before us
    DWORD attributes;
    std::string err;  // empty: accepted
  } cases[] = {
      {"missing: made with our access list", nullptr, 0, ""},
      {"ours", kMine, 0, ""},
      {"SYSTEM's", kSystems, 0, ""},
      {"Administrators'", kAdmins, 0, ""},
      {"the Users group's", kUsers, 0, not_private},
      {"Everyone's", kEveryones, 0, not_private},
      {"ours, but everyone may write in it", kMineEveryoneWrites, 0, not_private},
      {"a junction, whoever owns it", kMine, FILE_ATTRIBUTE_REPARSE_POINT, not_private},
      {"a file", nullptr, 0, "mkdir " + PathOf("tolvane-helper") + ": " + WinErrorText(ERROR_DIRECTORY)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "tolvane-helper");
    Reset();
    const bool file = c.err.find(WinErrorText(ERROR_DIRECTORY)) != std::string::npos;
    if (file) std::ofstream(PathOf("tolvane-helper")) << "x";
    if (c.existing) {
      fs::create_directory(dir_ / "tolvane-helper");
      Stage("tolvane-helper", c.existing, c.attributes);
    }
    std::string err;
    const bool ok = MakePrivateDirs(dir_.string(), PathOf("tolvane-helper\\tolvane-helper.log"), 0700, &err);
    EXPECT_EQ(ok, c.err.empty());
    EXPECT_EQ(err, c.err);
    // Only what did not exist is made, each with the access list that keeps
    // other accounts out; nothing at all below a refused folder.
    std::vector<std::wstring> want;
    if (!c.existing && !file) want.push_back(Made("tolvane-helper"));
    if (c.err.empty()) want.push_back(Made("tolvane-helper\\tolvane-helper.log"));
    EXPECT_EQ(created, want);
    for (const std::wstring& a : created_access) EXPECT_EQ(a, PrivateDirAccess(UserSidText()));
    EXPECT_EQ(fs::exists(dir_ / "tolvane-helper" / "tolvane-helper.log"), c.err.empty());
  }
}

// A reparse point on the way is followed only where nobody but the
// administrators and we could have put it; elsewhere no folder is made and
// no file written or opened through it, whichever call meets it.
TEST_F(Staged, AReparsePointIsFollowedOnlyWhereOnlyWeCouldHaveMadeIt) {
  using Op = std::function<bool(const std::string& below, std::string* err)>;
  const struct Call {
    const char* name;
    Op run;
  } calls[] = {
      {"MakeDirs", [](const std::string& b, std::string* e) { return MakeDirs(b + "\\sub", 0755, e); }},
      {"MakeDirsFor", [](const std::string& b, std::string* e) {
         return MakeDirsFor(b + "\\sub", 0755, DirAccess::AdminOnly, e);
       }},
      {"WriteFileAtomically", [](const std::string& b, std::string* e) {
         return WriteFileAtomically(b + "\\f", "x", 0644, true, e);
       }},
      {"OpenForAppend", [](const std::string& b, std::string* e) { return OpenForAppend(b + "\\f", e).valid(); }},
      {"OpenLogForAppend", [](const std::string& b, std::string* e) {
         return OpenLogForAppend(b + "\\f", 1024, e).valid();
       }},
  };
  const struct Case {
    const char* name;
    const wchar_t* parent;
    const wchar_t* link;
    std::string err;
  } cases[] = {
      {"in a folder only we can change", kMine, kMine, ""},
      {"in a folder every user may add to", kUsersAdd, kMine,
       PathOf("shared\\link") + " is a link (reparse point) in a folder another account can change"},
      {"a link of the Users group's", kMine, kUsers, PathOf("shared\\link") + " belongs to S-1-5-32-545"},
  };
  for (const Call& call : calls) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(call.name) + ", " + c.name);
      fs::remove_all(dir_ / "shared");
      fs::create_directories(dir_ / "shared" / "link");
      Reset();
      Stage("shared", c.parent);
      Stage("shared\\link", c.link, FILE_ATTRIBUTE_REPARSE_POINT);
      std::string err;
      EXPECT_EQ(call.run(PathOf("shared\\link"), &err), c.err.empty()) << err;
      if (!c.err.empty()) {
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_TRUE(fs::is_empty(dir_ / "shared" / "link")) << "made something through the link";
        EXPECT_TRUE(created.empty());
      }
    }
  }
}

// Another account's file is read through no reparse point below the base
// it is asked below, a folder or the file itself, wherever it lies.
TEST_F(Staged, ReadFileBelowFollowsNoReparsePointBelowItsBase) {
  fs::create_directories(dir_ / "home" / "dir");
  std::ofstream(PathOf("home\\dir\\file")) << "mine";
  const struct Case {
    const char* staged;
    std::string err;
  } cases[] = {
      {nullptr, ""},
      {"home\\dir", PathOf("home\\dir") + " is a link (reparse point), not followed"},
      {"home\\dir\\file", PathOf("home\\dir\\file") + " is a link (reparse point), not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.staged ? c.staged : "none");
    Reset();
    if (c.staged != nullptr) Stage(c.staged, kMine, FILE_ATTRIBUTE_REPARSE_POINT);
    std::string bytes, err;
    bool missing = true;
    EXPECT_EQ(ReadPathBelow(PathOf("home"), PathOf("home\\dir\\file"), 100, &bytes, &missing, &err),
              c.err.empty() ? ReadResult::Ok : ReadResult::OpenFailed);
    EXPECT_EQ(bytes, c.err.empty() ? "mine" : "");
    EXPECT_FALSE(missing);
    EXPECT_EQ(err, c.err);
  }
}

// A file that is a reparse point is never opened for writing, and no
// folder on the way is looked up by name again: what was judged is held.
TEST_F(Staged, NothingIsWrittenThroughALinkedFile) {
  std::ofstream(PathOf("tolvane-helper.log")) << "theirs";
  Stage("tolvane-helper.log", L"", FILE_ATTRIBUTE_REPARSE_POINT);
  std::string err;
  EXPECT_FALSE(OpenForAppend(PathOf("tolvane-helper.log"), &err).valid());
  EXPECT_EQ(err, "open " + PathOf("tolvane-helper.log") + ": not a regular file");
  EXPECT_FALSE(OpenLogForAppend(PathOf("tolvane-helper.log"), 1, &err).valid());
  EXPECT_EQ(err, "open " + PathOf("tolvane-helper.log") + ": not a regular file");
  std::ifstream in(PathOf("tolvane-helper.log"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "theirs");
}

// A folder found where other users may add folders (C:\ProgramData) must
// be one they cannot take over; one we made there is ours as made.
TEST_F(Staged, AFolderFoundWhereUsersMayAddIsJudged) {
  const struct Case {
    const char* name;
    const wchar_t* found;
    std::string err;
  } cases[] = {
      {"the administrators', users may add to it too", kUsersAdd, ""},
      {"ours", kMine, ""},
      {"the Users group's", kUsers, PathOf("shared\\Tolvane") + " belongs to S-1-5-32-545"},
      {"the administrators', but users may change its list", kUsersMayReAcl,
       PathOf("shared\\Tolvane") + " can be changed by S-1-5-32-545"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "shared");
    fs::create_directories(dir_ / "shared" / "Tolvane");
    Reset();
    Stage("shared", kUsersAdd);
    Stage("shared\\Tolvane", c.found);
    std::string err;
    EXPECT_EQ(MakeDirsFor(PathOf("shared\\Tolvane\\tolvane-helper"), 0755, DirAccess::Exact, &err), c.err.empty());
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(fs::exists(dir_ / "shared" / "Tolvane" / "tolvane-helper"), c.err.empty());
  }
}

// The configuration folder: made with the protected list, or, when it was
// there, repaired on its handle if the administrators' and refused if not.
TEST_F(Staged, TheConfigurationFolderIsMadeProtectedOrRepairedOrRefused) {
  const std::wstring protected_list = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
  std::string err;
  ASSERT_TRUE(MakeDirsFor(PathOf("conf\\tolvane-helper"), 0755, DirAccess::AdminOnly, &err)) << err;
  EXPECT_EQ(created, (std::vector<std::wstring>{Made("conf"), Made("conf\\tolvane-helper")}));
  for (const std::wstring& a : created_access) EXPECT_EQ(a, protected_list);

  Reset();
  fs::create_directories(dir_ / "theirs");
  Stage("theirs", kUsers);
  EXPECT_FALSE(MakeDirsFor(PathOf("theirs"), 0755, DirAccess::AdminOnly, &err));
  EXPECT_EQ(err, PathOf("theirs") + " belongs to S-1-5-32-545, not to the administrators: remove it (rmdir /s " +
                     PathOf("theirs") + ") and install again");

  // One of ours, with an access list that lets everyone write: repaired on
  // the handle the walk holds. (Wine answers its own list for the folder
  // afterwards, derived from the Unix mode, so the list set is recorded.)
  Reset();
  fs::create_directories(dir_ / "mine");
  Stage("mine", kMineEveryoneWrites);
  EXPECT_TRUE(MakeDirsFor(PathOf("mine"), 0755, DirAccess::AdminOnly, &err)) << err;
  EXPECT_TRUE(created.empty());
  // The list as set (protected); the system marks it auto-inherited ("AI")
  // only when it is made with one.
  EXPECT_EQ(set_access, std::vector<std::wstring>{Made("mine") + L" D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"});
}

// Rotation and replacement rename inside the held folder, by handle.
TEST_F(Staged, TheLogRotatesAndAFileIsReplacedInsideTheHeldFolder) {
  const std::string log = PathOf("tolvane-helper.log");
  std::string err;
  {
    File f = OpenLogForAppend(log, 8, &err);
    ASSERT_TRUE(f.valid()) << err;
    ASSERT_TRUE(f.WriteAll("0123456789", 10, &err)) << err;
  }
  File f = OpenLogForAppend(log, 8, &err);
  ASSERT_TRUE(f.valid()) << err;
  EXPECT_EQ(fs::file_size(log + ".1"), 10u);
  EXPECT_EQ(fs::file_size(log), 0u);
  f = File();
  ASSERT_TRUE(WriteFileAtomically(PathOf("m.json"), "{}", 0644, true, &err)) << err;
  ASSERT_TRUE(WriteFileAtomically(PathOf("m.json"), "{ }", 0644, true, &err)) << err;
  EXPECT_EQ(fs::file_size(PathOf("m.json")), 3u);
  EXPECT_EQ(created, (std::vector<std::wstring>{Made(".m.json.tmp"), Made(".m.json.tmp")}))
      << "each temporary file made new beside the target";
  EXPECT_FALSE(fs::exists(PathOf(".m.json.tmp")));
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

// Whether the Users group may start a program, by its access list (Wine's
// own files carry a list made from their mode bits instead).
TEST(UsersMayRun, ReadsTheEntriesForEveryAccount) {
  const struct Case {
    const wchar_t* sddl;
    bool may;
  } cases[] = {
      {L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", true},
      {L"D:P(A;;FA;;;SY)(A;;GRGX;;;WD)", true},  // generic rights, for everyone
      {L"D:P(A;;FA;;;SY)(A;;FRFX;;;AU)", true},
      {L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", false},
      {L"D:P(A;;FA;;;SY)(A;;FR;;;BU)", false},  // read, not run
      {L"D:P(D;;FX;;;BU)(A;;FA;;;SY)(A;;0x1200a9;;;BU)", false},
      {L"D:P(A;;0x1200a9;;;BU)(D;;FX;;;BU)", true},  // a denial after the grant decides nothing
      {L"D:P(A;OICIIO;0x1200a9;;;BU)", false},  // inherited by children only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.sddl));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &sd, nullptr));
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    EXPECT_EQ(UsersMayRun(dacl), c.may);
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
