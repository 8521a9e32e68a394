#include "internal/application/identity_win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/application/identity.h"
#include "shared/os/win32.h"

namespace tolvane::application {
namespace {

using os::WinErrorText;

TEST(IdentityWin32, RealCallsWork) {
  std::string host, user, guid, err;
  ASSERT_TRUE(DiscoverHostname(&host, &err)) << err;
  EXPECT_FALSE(host.empty());

  // Success means the account lookup reported SidTypeUser (1).
  ASSERT_TRUE(CurrentUserName(&user, &err)) << err;
  const size_t slash = user.find('\\');
  ASSERT_NE(slash, std::string::npos) << user;
  EXPECT_GT(slash, 0u) << user;
  EXPECT_LT(slash + 1, user.size()) << user;

  ASSERT_TRUE(DiscoverAssetID(&guid, &err)) << err;
  EXPECT_FALSE(guid.empty());
}

// --- host name ---------------------------------------------------------------

std::wstring fake_host;
DWORD host_fail = 0;  // a code to fail with instead of answering
DWORD host_fail_size = 0;
std::vector<DWORD> host_sizes;  // the buffer size of every call
COMPUTER_NAME_FORMAT host_kind;

BOOL WINAPI FakeComputerName(COMPUTER_NAME_FORMAT kind, LPWSTR buf, LPDWORD size) {
  host_kind = kind;
  host_sizes.push_back(*size);
  if (host_fail != 0) {
    *size = host_fail_size;
    ::SetLastError(host_fail);
    return FALSE;
  }
  if (*size < fake_host.size() + 1) {
    *size = static_cast<DWORD>(fake_host.size() + 1);
    ::SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(buf, fake_host.c_str(), (fake_host.size() + 1) * sizeof(wchar_t));
  *size = static_cast<DWORD>(fake_host.size());
  return TRUE;
}

TEST(IdentityWin32, HostnameLookup) {
  const std::wstring long_name(300, L'h');
  const struct Case {
    const char* name;
    std::wstring host;
    DWORD fail, fail_size;
    bool ok;
    std::string want;
    size_t calls;
  } cases[] = {
      {"fits the first buffer", L"Desk-01", 0, 0, true, "Desk-01", 1},
      {"longer than the first buffer: asked again with the reported size", long_name, 0, 0, true,
       std::string(300, 'h'), 2},
      {"UTF-16 converted", L"h\u00f6st", 0, 0, true, "h\xc3\xb6st", 1},
      {"a failure", L"", ERROR_ACCESS_DENIED, 0, false, "ComputerNameEx: " + WinErrorText(ERROR_ACCESS_DENIED), 1},
      {"more data without a larger size", L"", ERROR_MORE_DATA, 3, false,
       "ComputerNameEx: " + WinErrorText(ERROR_MORE_DATA), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_host = c.host;
    host_fail = c.fail;
    host_fail_size = c.fail_size;
    host_sizes.clear();
    WinIdentityCalls os;
    os.GetComputerNameExW = FakeComputerName;
    std::string name, err;
    EXPECT_EQ(LookupHostname(os, &name, &err), c.ok);
    EXPECT_EQ(c.ok ? name : err, c.want);
    EXPECT_EQ(host_sizes.size(), c.calls);
    EXPECT_EQ(host_kind, ComputerNamePhysicalDnsHostname);
  }
}

// --- machine GUID ------------------------------------------------------------

const HKEY kFakeKey = reinterpret_cast<HKEY>(static_cast<intptr_t>(0x4d47));

struct RegistryFake {
  LSTATUS open_status = ERROR_SUCCESS;
  LSTATUS query_status = ERROR_SUCCESS;
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
  // What the code did.
  HKEY root = nullptr;
  std::wstring subkey, value_name;
  DWORD options = 99;
  REGSAM sam = 0;
  int queries = 0, closes = 0;
  bool closed_other_key = false;
} reg;

LSTATUS WINAPI FakeRegOpen(HKEY root, LPCWSTR subkey, DWORD options, REGSAM sam, PHKEY key) {
  reg.root = root;
  reg.subkey = subkey;
  reg.options = options;
  reg.sam = sam;
  if (reg.open_status != ERROR_SUCCESS) return reg.open_status;
  *key = kFakeKey;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI FakeRegQuery(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  ++reg.queries;
  reg.value_name = name;
  if (key != kFakeKey) return ERROR_INVALID_HANDLE;
  if (reg.query_status != ERROR_SUCCESS) return reg.query_status;
  if (type) *type = reg.type;
  if (*size < reg.data.size()) {
    *size = static_cast<DWORD>(reg.data.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, reg.data.data(), reg.data.size());
  *size = static_cast<DWORD>(reg.data.size());
  return ERROR_SUCCESS;
}

LSTATUS WINAPI FakeRegClose(HKEY key) {
  ++reg.closes;
  if (key != kFakeKey) reg.closed_other_key = true;
  return ERROR_SUCCESS;
}

// The bytes of a UTF-16 text, with its terminator when `nul`.
std::vector<BYTE> Utf16(const std::wstring& s, bool nul = true) {
  const size_t n = (s.size() + (nul ? 1 : 0)) * sizeof(wchar_t);
  std::vector<BYTE> out(n);
  std::memcpy(out.data(), s.c_str(), n);
  return out;
}

TEST(IdentityWin32, MachineGuidRead) {
  const std::wstring long_value(200, L'g');
  const std::string kType = std::string(kMachineIDPrefix) + "unexpected key value type";
  const struct Case {
    const char* name;
    LSTATUS open_status, query_status;
    DWORD type;
    std::vector<BYTE> data;
    bool ok;
    std::string want;
    int queries, closes;
  } cases[] = {
      {"REG_SZ", 0, 0, REG_SZ, Utf16(L"6ba7b810-9dad-11d1-80b4-00c04fd430c8"), true,
       "6ba7b810-9dad-11d1-80b4-00c04fd430c8", 1, 1},
      {"taken unchanged", 0, 0, REG_SZ, Utf16(L"{ABC-def}"), true, "{ABC-def}", 1, 1},
      {"REG_EXPAND_SZ as stored", 0, 0, REG_EXPAND_SZ, Utf16(L"%SystemRoot%\\id"), true, "%SystemRoot%\\id", 1, 1},
      {"longer than the first buffer", 0, 0, REG_SZ, Utf16(long_value), true, std::string(200, 'g'), 2, 1},
      {"no terminator stored", 0, 0, REG_SZ, Utf16(L"abc", false), true, "abc", 1, 1},
      {"cut at the first NUL", 0, 0, REG_SZ, Utf16(std::wstring(L"ab\0cd", 5)), true, "ab", 1, 1},
      {"empty value", 0, 0, REG_SZ, {}, true, "", 1, 1},
      {"REG_DWORD", 0, 0, REG_DWORD, {1, 2, 3, 4}, false, kType, 1, 1},
      {"REG_BINARY", 0, 0, REG_BINARY, Utf16(L"6ba7b810"), false, kType, 1, 1},
      {"key cannot be opened", ERROR_FILE_NOT_FOUND, 0, REG_SZ, {}, false,
       kMachineIDPrefix + WinErrorText(ERROR_FILE_NOT_FOUND), 0, 0},
      {"value cannot be read", 0, ERROR_ACCESS_DENIED, REG_SZ, {}, false,
       kMachineIDPrefix + WinErrorText(ERROR_ACCESS_DENIED), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reg = RegistryFake{};
    reg.open_status = c.open_status;
    reg.query_status = c.query_status;
    reg.type = c.type;
    reg.data = c.data;
    WinIdentityCalls os;
    os.RegOpenKeyExW = FakeRegOpen;
    os.RegQueryValueExW = FakeRegQuery;
    os.RegCloseKey = FakeRegClose;
    std::string id, err;
    EXPECT_EQ(ReadMachineGuid(os, &id, &err), c.ok);
    EXPECT_EQ(c.ok ? id : err, c.want);
    EXPECT_EQ(reg.root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.subkey, L"SOFTWARE\\Microsoft\\Cryptography");
    EXPECT_EQ(reg.options, 0u);
    EXPECT_EQ(reg.sam, 0x0101u);
    EXPECT_EQ(reg.queries, c.queries);
    if (c.queries > 0) {
      EXPECT_EQ(reg.value_name, L"MachineGuid");
    }
    EXPECT_EQ(reg.closes, c.closes);
    EXPECT_FALSE(reg.closed_other_key);
  }
}

// --- current user ------------------------------------------------------------

// The real calls, each able to fail once with a chosen code or to ask for
// more room first; the token's closing is counted.
enum class Step { None, OpenToken, TokenUser, TokenGroup, UserSidString, GroupSidString, Profile, Account };
Step fail_at = Step::None;
DWORD fail_code = 0;
bool ask_for_room = false;  // every growable call first claims a larger size
SID_NAME_USE reported_use = SidTypeUnknown;  // SidTypeUnknown: as the system says
int token_closes = 0, sid_strings = 0, token_reads = 0, profile_calls = 0, account_calls = 0;

BOOL Fail() {
  ::SetLastError(fail_code);
  return FALSE;
}

BOOL WINAPI OpenToken(HANDLE process, DWORD access, PHANDLE token) {
  if (fail_at == Step::OpenToken) return Fail();
  EXPECT_EQ(access, static_cast<DWORD>(TOKEN_QUERY));
  return ::OpenProcessToken(process, access, token);
}

BOOL WINAPI TokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buf, DWORD size, PDWORD needed) {
  ++token_reads;
  if (kind == TokenUser && fail_at == Step::TokenUser) return Fail();
  if (kind == TokenPrimaryGroup && fail_at == Step::TokenGroup) return Fail();
  EXPECT_TRUE(kind == TokenUser || kind == TokenPrimaryGroup);
  if (ask_for_room && size < 1024) {
    *needed = 1024;
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return ::GetTokenInformation(token, kind, buf, size, needed);
}

BOOL WINAPI SidToString(PSID sid, LPWSTR* text) {
  ++sid_strings;
  if (sid_strings == 1 && fail_at == Step::UserSidString) return Fail();
  if (sid_strings == 2 && fail_at == Step::GroupSidString) return Fail();
  return ::ConvertSidToStringSidW(sid, text);
}

BOOL WINAPI Profile(HANDLE token, LPWSTR buf, LPDWORD size) {
  ++profile_calls;
  if (fail_at == Step::Profile) return Fail();
  if (ask_for_room && *size < 2000) {
    *size = 2000;
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return SystemGetUserProfileDirectoryW(token, buf, size);
}

BOOL WINAPI Account(LPCWSTR system, PSID sid, LPWSTR name, LPDWORD name_size, LPWSTR domain, LPDWORD domain_size,
                    PSID_NAME_USE use) {
  ++account_calls;
  EXPECT_EQ(system, nullptr);
  if (fail_at == Step::Account) return Fail();
  if (ask_for_room && (*name_size < 300 || *domain_size < 300)) {
    *name_size = 300;
    *domain_size = 300;
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!::LookupAccountSidW(system, sid, name, name_size, domain, domain_size, use)) return FALSE;
  if (reported_use != SidTypeUnknown) *use = reported_use;
  return TRUE;
}

BOOL WINAPI CountedClose(HANDLE h) {
  ++token_closes;
  return ::CloseHandle(h);
}

class UserLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    fail_at = Step::None;
    fail_code = 0;
    ask_for_room = false;
    reported_use = SidTypeUnknown;
    token_closes = sid_strings = token_reads = profile_calls = account_calls = 0;
    os_.OpenProcessToken = OpenToken;
    os_.GetTokenInformation = TokenInfo;
    os_.ConvertSidToStringSidW = SidToString;
    os_.GetUserProfileDirectoryW = Profile;
    os_.LookupAccountSidW = Account;
    os_.CloseHandle = CountedClose;
  }
  WinIdentityCalls os_;
};

TEST_F(UserLookupTest, NameIsDomainBackslashAccount) {
  std::string want, err;
  ASSERT_TRUE(CurrentUserName(&want, &err)) << err;
  std::string name;
  ASSERT_TRUE(LookupUser(os_, &name, &err)) << err;
  EXPECT_EQ(name, want);
  EXPECT_EQ(token_reads, 2);
  EXPECT_EQ(sid_strings, 2);
  EXPECT_EQ(profile_calls, 1);
  EXPECT_EQ(account_calls, 1);
  EXPECT_EQ(token_closes, 1);
}

TEST_F(UserLookupTest, GrowsEveryBufferTheSystemAsksToGrow) {
  ask_for_room = true;
  std::string want, name, err;
  ASSERT_TRUE(CurrentUserName(&want, &err)) << err;
  ASSERT_TRUE(LookupUser(os_, &name, &err)) << err;
  EXPECT_EQ(name, want);
  EXPECT_EQ(token_reads, 4);
  EXPECT_EQ(profile_calls, 2);
  EXPECT_EQ(account_calls, 2);
  EXPECT_EQ(token_closes, 1);
}

TEST_F(UserLookupTest, EachFailingCallEndsTheLookupWithItsTextAndClosesTheToken) {
  const struct Case {
    Step step;
    DWORD code;
    int closes;
  } cases[] = {
      {Step::OpenToken, ERROR_ACCESS_DENIED, 0},
      {Step::TokenUser, ERROR_INVALID_HANDLE, 1},
      {Step::TokenGroup, ERROR_NOT_ENOUGH_MEMORY, 1},
      {Step::UserSidString, ERROR_INVALID_SID, 1},
      {Step::GroupSidString, ERROR_INVALID_SID, 1},
      {Step::Profile, ERROR_FILE_NOT_FOUND, 1},
      {Step::Account, ERROR_NONE_MAPPED, 1},
      {Step::Account, 0x2000FFFF, 1},  // no message: "winapi error #..."
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    SetUp();
    fail_at = c.step;
    fail_code = c.code;
    std::string name = "untouched", err;
    EXPECT_FALSE(LookupUser(os_, &name, &err));
    EXPECT_EQ(err, WinErrorText(c.code));
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(token_closes, c.closes);
  }
  EXPECT_EQ(WinErrorText(0x2000FFFF), "winapi error #536936447");
}

TEST_F(UserLookupTest, AccountMustBeAUserAccount) {
  for (SID_NAME_USE use : {SidTypeGroup, SidTypeWellKnownGroup, SidTypeComputer}) {
    SCOPED_TRACE(static_cast<int>(use));
    SetUp();
    reported_use = use;
    std::string name, err;
    EXPECT_FALSE(LookupUser(os_, &name, &err));
    EXPECT_EQ(err, "user: should be user account type, not " + std::to_string(static_cast<int>(use)));
    EXPECT_EQ(token_closes, 1);
  }
}

}  // namespace
}  // namespace tolvane::application
