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

// What the stand-in for the name service does, and whom it was asked for.
bool ns_ok = true;
std::string ns_name;
std::vector<uid_t> ns_asked;

bool FakeNameService(uid_t uid, std::string* name, std::string* err) {
  ns_asked.push_back(uid);
  if (!ns_ok) {
    *err = "tolvane-helper-fetch: exit status 1";
    return false;
  }
  *name = ns_name;
  return true;
}

uid_t FakeEuid() { return 4242; }

// The passwd file first; the name service only for a uid the file lacks.
TEST(IdentityPosix, UserLookup) {
  const std::string kPasswd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "+nis::4242:::\n"
      "broken line\n"
      "ann:x:42420:100::/home/ann:/bin/sh\n"
      "bob:x:4242:100:Bob:/home/bob:/bin/sh\n";
  const struct Case {
    const char* name;
    const char* passwd;  // null: no file
    bool ns_ok;
    std::string ns_name;
    bool ok;
    std::string want;  // the name, or the error
    bool asked;
  } cases[] = {
      {"in the file", kPasswd.c_str(), true, "other", true, "bob", false},
      {"last line without a line break", "bob:x:4242:1::/:/bin/sh", true, "", true, "bob", false},
      {"only the name service knows it", "root:x:0:0::/:/bin/sh\n", true, "ldapuser", true, "ldapuser", true},
      {"no file, name service knows it", nullptr, true, "ldapuser", true, "ldapuser", true},
      {"nobody knows it", "root:x:0:0::/:/bin/sh\n", true, "", false, "user: unknown userid 4242", true},
      {"name service fails", "", false, "", false, "tolvane-helper-fetch: exit status 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = std::filesystem::temp_directory_path() / ("identity_user_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    PosixIdentityCalls os;
    os.geteuid = FakeEuid;
    os.passwd_path = (dir / "passwd").string();
    if (c.passwd != nullptr) std::ofstream(os.passwd_path) << c.passwd;
    os.ask_name_service = FakeNameService;
    ns_ok = c.ns_ok;
    ns_name = c.ns_name;
    ns_asked.clear();
    std::string name, err;
    EXPECT_EQ(LookupUser(os, &name, &err), c.ok);
    EXPECT_EQ(c.ok ? name : err, c.want);
    EXPECT_EQ(ns_asked, c.asked ? std::vector<uid_t>{4242} : std::vector<uid_t>{});
    std::filesystem::remove_all(dir);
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
  const std::string dir = os_.fallback_machine_id_path;
  std::filesystem::create_directories(dir);
  const struct Case {
    std::string fallback;
    std::string want;  // after "machineid: "
  } cases[] = {
      // Nothing but a regular file is read: a directory is refused when opened.
      {dir, "open " + dir + ": not a regular file"},
      // A regular file that opens and then fails to read (nothing is mapped
      // at the address its offset 0 stands for).
      {"/proc/self/mem", "read /proc/self/mem: " + os::ErrorText(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fallback);
    os_.fallback_machine_id_path = c.fallback;
    std::string id, err;
    EXPECT_FALSE(ReadMachineID(os_, &id, &err));
    EXPECT_EQ(err, "machineid: " + c.want);
  }
}

}  // namespace
}  // namespace tolvane::application
