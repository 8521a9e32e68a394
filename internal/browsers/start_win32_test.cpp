// Windows: how each browser starts a host, from its row and from its
// policy key as Group Policy writes it.
#include <windows.h>

#include <optional>

#include <gtest/gtest.h>

#include "internal/browsers/start.h"

namespace tolvane::browsers {
namespace {

// Checks HowStarts against the real registry: this helper puts Edge's policy value into HKCU or
// takes it out, ReadPolicies reads it back, and the test compares the way, the `either` flag and
// the policy text. A null value means "not set" and deletes what an earlier row left. The test
// deletes the key at its end, so it needs write access to the current user's policies and should
// not share them with a parallel run.
void SetLaunchDirectly(const std::wstring& key, const DWORD* value) {
  HKEY k = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                              &k, nullptr),
            ERROR_SUCCESS);
  if (value != nullptr) {
    ::RegSetValueExW(k, L"NativeHostsExecutablesLaunchDirectly", 0, REG_DWORD, reinterpret_cast<const BYTE*>(value),
                     sizeof *value);
  } else {
    ::RegDeleteValueW(k, L"NativeHostsExecutablesLaunchDirectly");
  }
  ::RegCloseKey(k);
}

TEST(HowStarts, FollowsTheRowAndThePolicyOfEachBrowser) {
  const Browser& chrome = *FindBrowser("chrome");
  const Browser& edge = *FindBrowser("edge");
  const Browser& firefox = *FindBrowser("firefox");
  const std::wstring key = L"Software\\Policies\\Microsoft\\Edge";
  // `either` is expected only for Edge with no policy: once the value is there, 1 or 0, it settles
  // the way and the flag stays false.
  const struct Case {
    const Browser* browser;
    std::optional<DWORD> policy;  // Edge's, in HKCU
    os::StartWay way;
    bool either;
    std::string said;
  } cases[] = {
      {&chrome, std::nullopt, os::StartWay::ThroughCmd, false,
       "policy NativeHostsExecutablesLaunchDirectly is not set"},
      {&edge, std::nullopt, os::StartWay::ThroughCmd, true, "policy NativeHostsExecutablesLaunchDirectly is not set"},
      {&edge, 1, os::StartWay::Direct, false,
       "policy NativeHostsExecutablesLaunchDirectly is true in HKCU\\Software\\Policies\\Microsoft\\Edge"},
      {&edge, 0, os::StartWay::ThroughCmd, false,
       "policy NativeHostsExecutablesLaunchDirectly is false in HKCU\\Software\\Policies\\Microsoft\\Edge"},
      {&firefox, std::nullopt, os::StartWay::Firefox, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.browser->name) + " " + (c.policy ? std::to_string(*c.policy) : "unset"));
    // Sets the state for every row, the unset ones too, so the order of the rows does not matter.
    SetLaunchDirectly(key, c.policy ? &*c.policy : nullptr);
    const HostStart start = HowStarts(*c.browser, ReadPolicies(*c.browser));
    EXPECT_EQ(start.way, c.way);
    EXPECT_EQ(start.either, c.either);
    EXPECT_EQ(start.policy, c.said);
  }
  ::RegDeleteKeyExW(HKEY_CURRENT_USER, key.c_str(), KEY_WOW64_64KEY, 0);
  // The command is built from the browser's row alone, so it is the same with the key already
  // deleted; it names HKLM although the rows above used HKCU.
  EXPECT_EQ(LaunchDirectlyFix(edge),
            "reg add \"HKLM\\Software\\Policies\\Microsoft\\Edge\" /v NativeHostsExecutablesLaunchDirectly /t "
            "REG_DWORD /d 1 /f");
  // Firefox starts the host directly whatever the policy, so there is nothing to turn on.
  EXPECT_EQ(LaunchDirectlyFix(firefox), "");
}

}  // namespace
}  // namespace tolvane::browsers
