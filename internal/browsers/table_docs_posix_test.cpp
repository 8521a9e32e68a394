// The browser facts that live outside the table, where a person or the
// Windows installer reads them, agree with it: the admin guide's places and
// policies, and the installer's registry keys. (Read from the source tree,
// so in the Linux build alone.)
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "internal/browsers/browser.h"
#include "internal/browsers/sandbox.h"

namespace tolvane::browsers {
namespace {

std::string Source(const std::string& path) {
  std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << path;
  return s.str();
}

// The names of "{A, B, C}" or "<A | B | C>".
std::set<std::string> Items(const std::string& list, const std::string& sep) {
  std::set<std::string> out;
  for (size_t at = 0; at <= list.size();) {
    const size_t end = std::min(list.find(sep, at), list.size());
    out.insert(list.substr(at, end - at));
    at = end + sep.size();
  }
  return out;
}

// "| Chrome (`chrome`) | `/etc/opt/chrome/...` | `~/.config/...` |": a row
// per browser, its title and --browser name, its machine-wide directory (or
// "the same as" the browser above whose it is) and its per-user one.
TEST(TableInDocs, TheGuidesPlacesAreTheTables) {
  const std::string guide = Source("docs/admin-guide.md");
  std::vector<const Browser*> above;
  for (const Browser& b : Browsers()) {
    SCOPED_TRACE(b.name);
    const std::string head = std::string("| ") + b.title + " (`" + b.name + "`) | ";
    const size_t at = guide.find(head);
    ASSERT_NE(at, std::string::npos) << "no row " << head;
    const std::string row = guide.substr(at + head.size(), guide.find('\n', at) - at - head.size());
    const std::string user = std::string("`~/") + b.user_dir + "` |";
    EXPECT_TRUE(row.ends_with(" | " + user)) << row;
    const std::string system = row.substr(0, row.size() - user.size() - 3);
    if (system.starts_with("the same as ")) {
      const std::string other = system.substr(12);
      bool found = false;
      for (const Browser* o : above) found = found || (o->title == other && std::string(o->system_dir) == b.system_dir);
      EXPECT_TRUE(found) << system;
    } else {
      EXPECT_TRUE(system.starts_with(std::string("`") + b.system_dir + "`")) << system;
    }
    above.push_back(&b);
  }
}

// The policies the guide says diagnose reads are those of the table.
TEST(TableInDocs, TheGuidesPoliciesAreTheTables) {
  const std::string guide = Source("docs/admin-guide.md");
  std::smatch keys;
  const std::string from = guide;
  ASSERT_TRUE(std::regex_search(from, keys, std::regex(R"(HKCU\\Software\\Policies\\<([^>]*)>)")));
  std::set<std::string> want;
  for (const Browser& b : Browsers()) {
    SCOPED_TRACE(b.name);
    if (b.policy_dir != nullptr) {
      EXPECT_NE(guide.find(std::string("`") + b.policy_dir + "`"), std::string::npos) << b.policy_dir;
    }
    if (b.policy_key != nullptr) want.insert(std::string(b.policy_key).substr(std::string("Software\\Policies\\").size()));
  }
  EXPECT_EQ(Items(keys[1], " | "), want);
}

// The Windows installer writes the key each browser reads first where it
// is written at all (install's), and no other; the guide names the same.
TEST(TableInDocs, TheInstallersKeysAreTheTables) {
  std::set<std::string> want;
  for (const Browser& b : Browsers()) want.insert(b.registry_key());
  const std::string wxs = Source("packaging/tolvane-helper.wxs");
  std::set<std::string> written;
  const std::regex key(R"(Root="HKLM" Key="(Software\\[^"]*)\\NativeMessagingHosts\\com\.tolvane\.helper")");
  for (auto it = std::sregex_iterator(wxs.begin(), wxs.end(), key); it != std::sregex_iterator(); ++it) {
    written.insert((*it)[1]);
  }
  EXPECT_EQ(written, want);
  const std::string guide = Source("docs/admin-guide.md");
  std::smatch named;
  ASSERT_TRUE(std::regex_search(guide, named, std::regex(R"(HKLM\\Software\\\{([^}]*)\}\\NativeMessagingHosts)")));
  std::set<std::string> in_guide;
  for (const std::string& k : Items(named[1], ", ")) in_guide.insert("Software\\" + k);
  EXPECT_EQ(in_guide, want);
}

// The places where diagnose looks for a snap are the guide's.
TEST(TableInDocs, TheGuidesSnapPlacesAreTheOnesLookedIn) {
  const std::string guide = Source("docs/admin-guide.md");
  for (const char* dir : kSnapProgramDirs) {
    EXPECT_NE(guide.find(std::string("`") + dir + "<name>`"), std::string::npos) << dir;
  }
}

}  // namespace
}  // namespace tolvane::browsers
