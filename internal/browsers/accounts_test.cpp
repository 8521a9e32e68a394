// The mount table's verdict on a home: what may be read without mounting
// anything or waiting on a file system that is not there.
#include <gtest/gtest.h>

#include <string>

#include "internal/browsers/accounts.h"

namespace tolvane::browsers {
namespace {

// Each case hands HomeNotMounted both tables as text, so the verdicts do not depend on the mounts
// of the machine that runs the test. An empty verdict means that the home can be tried; any other
// is compared as a whole sentence, so a change to its wording or to the default tool name has to
// be made here as well.
TEST(HomeNotMounted, OnlyWhatIsMountedIsTried) {
  // The fifth field is the mount point, and the file system type follows the lone "-".
  const std::string root = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
  const std::string automounted = "40 22 0:50 / /home rw,relatime shared:20 - autofs /etc/auto.home rw,fd=7\n";
  // Its parent is mount 40, the automount on /home. With both lines present the longer mount point
  // wins: alice is judged by /home/alice, while carol falls back to /home.
  const std::string alice_nfs = "41 40 0:51 / /home/alice rw,relatime shared:21 - nfs4 srv:/alice rw\n";
  const std::string bob_direct = "42 22 0:52 / /srv/bob rw,relatime shared:22 - autofs /etc/auto.direct rw\n";
  // It has the same mount point as bob_direct and lies on top of it (parent 42), so the later line
  // has to decide.
  const std::string bob_nfs = "43 42 0:53 / /srv/bob rw,relatime shared:23 - nfs4 srv:/bob rw\n";
  // The kernel writes a blank in a path as \040, which has to be decoded before it can match the
  // home.
  const std::string spaced = "44 22 0:54 / /mnt/my\\040homes rw master:3 - autofs map rw\n";
  const struct Case {
    const char* name;
    std::string home, mountinfo, fstab;
    std::string mount, verdict;
  } cases[] = {
      {"a home on the root file system", "/home/alice", root, "", "/", ""},
      {"below an automount point that has not mounted it", "/home/carol", root + automounted + alice_nfs, "",
       "/home",
       "its home /home/carol is on an automounted file system (/home) that is not mounted now, and diagnose "
       "mounts nothing"},
      {"mounted below an automount point", "/home/alice", root + automounted + alice_nfs, "", "/home/alice", ""},
      {"a direct automount, mounted", "/srv/bob", root + bob_direct + bob_nfs, "", "/srv/bob", ""},
      {"a direct automount, not mounted", "/srv/bob/", root + bob_direct, "", "/srv/bob",
       "its home /srv/bob/ is on an automounted file system (/srv/bob) that is not mounted now, and diagnose "
       "mounts nothing"},
      {"a mount point with a blank", "/mnt/my homes/dan", root + spaced, "", "/mnt/my homes",
       "its home /mnt/my homes/dan is on an automounted file system (/mnt/my homes) that is not mounted now, and "
       "diagnose mounts nothing"},
      {"a name that only begins like a mount point", "/home2/erin", root + automounted, "", "/", ""},
      {"named by /etc/fstab, not mounted", "/srv/homes/fay", root,
       "# comment\n/dev/sdb1 /srv/homes ext4 noauto 0 2\n/dev/sdc1 none swap sw 0 0\n", "/srv/homes",
       "its home /srv/homes/fay is on /srv/homes, which /etc/fstab names and is not mounted now"},
      {"named by /etc/fstab and mounted", "/srv/homes/fay",
       root + "45 22 8:17 / /srv/homes rw - ext4 /dev/sdb1 rw\n", "/dev/sdb1 /srv/homes ext4 defaults 0 2\n",
       "/srv/homes", ""},
      {"an /etc/fstab line put out of use", "/srv/homes/fay", root, "#/dev/sdb1 /srv/homes ext4 defaults 0 2\n",
       "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand, so that a call which leaves *mount untouched fails the comparison below,
    // even where the verdict is empty.
    std::string mount = "left over";
    EXPECT_EQ(HomeNotMounted(c.home, c.mountinfo, c.fstab, &mount), c.verdict);
    EXPECT_EQ(mount, c.mount);
  }
}

}  // namespace
}  // namespace tolvane::browsers
