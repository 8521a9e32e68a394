// Browsers installed in a sandbox, which start native-messaging hosts their
// own way or not at all: on Linux snaps and Flatpaks. sandbox_posix.cpp
// finds them; sandbox_win32.cpp finds none.
//
// What is found is only what the files say: that a snap or a Flatpak of the
// browser is installed, whether the desktop portal that snap Firefox asks
// supports WebExtensions, whether the native-messaging proxy is installed,
// and what this account's permission store holds. Nothing is started and
// nothing is asked over D-Bus.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "internal/browsers/browser.h"

namespace tolvane::browsers {

struct SandboxedBrowser {
  enum class Kind { Snap, Flatpak };
  Kind kind = Kind::Snap;
  std::string id;     // the snap's name ("firefox") or the Flatpak's application ID ("org.mozilla.firefox")
  std::string where;  // the file or directory that shows it is installed
  // Snap: the file that shows the desktop portal supports WebExtensions
  // ("" when none does). Flatpak: the native-messaging proxy's D-Bus
  // service file ("" when it is not installed).
  std::string route{};
  // Snap: this account's answer in the portal's permission store for our
  // host and the snap.
  enum class Permission { NotAsked, Allowed, Denied, Unknown };
  Permission permission = Permission::NotAsked;
  std::string permission_store{};  // the store's file that was read
  bool flatpak_command = false;  // whether the flatpak command is installed (it sets permissions)
};

// The directories where a snap's program is found, each followed by the
// snap's name, in the order they are looked in: /snap/bin on Debian and
// Ubuntu, /var/lib/snapd/snap/bin where /snap is not allowed (Fedora, Arch).
inline constexpr std::array<const char*, 2> kSnapProgramDirs = {"/snap/bin/", "/var/lib/snapd/snap/bin/"};

// The sandboxed installations of `b` (none for browsers that are not
// shipped that way).
std::vector<SandboxedBrowser> FindSandboxed(const Browser& b);

}  // namespace tolvane::browsers
