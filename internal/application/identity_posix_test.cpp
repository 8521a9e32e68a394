#include "internal/application/identity_posix.h"

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "internal/application/identity.h"
#include "shared/os/os.h"

namespace tolvane::application {
namespace {

TEST(IdentityPosix, RealLookupsAgreeWithTheSystem) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string name, err;
  ASSERT_TRUE(DiscoverHostname(&name, &err)) << err;
  EXPECT_EQ(name, host);

  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  ASSERT_TRUE(CurrentUserName(&name, &err)) << err;
  EXPECT_EQ(name, pw->pw_name);
  EXPECT_EQ(name.find('\\'), std::string::npos);
}

TEST(IdentityPosix, RealMachineIDIsTheFilesContent) {
  std::ifstream in("/etc/machine-id");
  std::string want;
  if (!(in >> want)) GTEST_SKIP() << "this system keeps no /etc/machine-id";
  std::string id, err;
  ASSERT_TRUE(DiscoverAssetID(&id, &err)) << err;
  EXPECT_EQ(id, want);
}

int FailingUname(struct utsname*) {
  errno = EFAULT;
  return -1;
}

TEST(IdentityPosix, HostnameFailureCarriesTheSystemText) {
  PosixIdentityCalls os;
  os.uname = FailingUname;
  std::string name = "untouched", err;
  EXPECT_FALSE(LookupHostname(os, &name, &err));
  EXPECT_EQ(err, "uname: " + os::ErrorText(EFAULT));
  EXPECT_EQ(name, "untouched");
}

// What the fake user database does on each call, and the calls it saw.
int pw_result = 0;
size_t pw_needs = 0;  // a buffer smaller than this is ERANGE
bool pw_found = true;
std::vector<size_t> pw_sizes;

int FakeGetpwuid(uid_t uid, struct passwd* pw, char* buf, size_t size, struct passwd** found) {
  pw_sizes.push_back(size);
  *found = nullptr;
  if (size < pw_needs) return ERANGE;
  if (pw_result != 0) return pw_result;
  if (!pw_found) return 0;
  std::snprintf(buf, size, "user%u", static_cast<unsigned>(uid));
  *pw = {};
  pw->pw_name = buf;
  *found = pw;
  return 0;
}

uid_t FakeEuid() { return 4242; }

TEST(IdentityPosix, UserLookup) {
  const struct Case {
    const char* name;
    int result;
    size_t needs;
    bool found;
    bool ok;
    std::string want;  // the name, or the error
  } cases[] = {
      {"found", 0, 0, true, true, "user4242"},
      {"buffer grown until it fits", 0, 100000, true, true, "user4242"},
      {"not in the database", 0, 0, false, false, "user: unknown userid 4242"},
      {"database error", EIO, 0, true, false, os::ErrorText(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pw_result = c.result;
    pw_needs = c.needs;
    pw_found = c.found;
    pw_sizes.clear();
    PosixIdentityCalls os;
    os.geteuid = FakeEuid;
    os.getpwuid_r = FakeGetpwuid;
    std::string name, err;
    EXPECT_EQ(LookupUser(os, &name, &err), c.ok);
    EXPECT_EQ(c.ok ? name : err, c.want);
    ASSERT_FALSE(pw_sizes.empty());
    EXPECT_GE(pw_sizes.back(), c.needs);
    for (size_t i = 1; i < pw_sizes.size(); ++i) EXPECT_GT(pw_sizes[i], pw_sizes[i - 1]);
  }
}

class MachineIDTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("identity_test_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    os_.machine_id_path = (dir_ / "machine-id").string();
    os_.fallback_machine_id_path = (dir_ / "dbus-machine-id").string();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
  PosixIdentityCalls os_;
};

TEST_F(MachineIDTest, FirstFileWithAnIdentifierWins) {
  const char* kMissing = nullptr;
  const struct Case {
    const char* primary;   // null: no such file
    const char* fallback;  // null: no such file
    bool ok;
    std::string want;  // the identifier, or the error after "machineid: "
  } cases[] = {
      {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "other\n", true, "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"no-line-feed", kMissing, true, "no-line-feed"},
      {"crlf \r\n\n", kMissing, true, "crlf"},
      {kMissing, "from-dbus\n", true, "from-dbus"},
      {"", "from-dbus\n", true, "from-dbus"},
      {"\n", "", true, ""},
      {kMissing, "", true, ""},
      {"", kMissing, false, "open FALLBACK: " + os::ErrorText(ENOENT)},
      {kMissing, kMissing, false, "open FALLBACK: " + os::ErrorText(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.primary ? c.primary : "(none)") + " / " + (c.fallback ? c.fallback : "(none)"));
    std::filesystem::remove(os_.machine_id_path);
    std::filesystem::remove(os_.fallback_machine_id_path);
    if (c.primary) std::ofstream(os_.machine_id_path) << c.primary;
    if (c.fallback) std::ofstream(os_.fallback_machine_id_path) << c.fallback;
    std::string id, err;
    EXPECT_EQ(ReadMachineID(os_, &id, &err), c.ok);
    std::string want = c.want;
    if (size_t at = want.find("FALLBACK"); at != std::string::npos) {
      want.replace(at, 8, os_.fallback_machine_id_path);
    }
    EXPECT_EQ(c.ok ? id : err, c.ok ? want : "machineid: " + want);
  }
}

TEST_F(MachineIDTest, ReadErrorOfTheFallback) {
  // A directory opens but cannot be read.
  std::filesystem::create_directories(os_.fallback_machine_id_path);
  std::string id, err;
  EXPECT_FALSE(ReadMachineID(os_, &id, &err));
  EXPECT_EQ(err, "machineid: read " + os_.fallback_machine_id_path + ": " + os::ErrorText(EISDIR));
}

}  // namespace
}  // namespace tolvane::application
