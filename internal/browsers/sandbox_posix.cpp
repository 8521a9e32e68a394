// Linux: snaps and Flatpaks of the browsers, and what lets them start a
// native-messaging host.
//
// What was checked against the projects' own sources and documentation:
// - snap Firefox starts hosts through the desktop portal's WebExtensions
//   interface (org.freedesktop.portal.WebExtensions), which Ubuntu's
//   xdg-desktop-portal carries (the interface was proposed upstream and not
//   merged there); the portal reads the manifests from the usual Firefox
//   places and asks the user once, keeping the answer in the permission
//   store's "webextensions" table under the host's name for the application
//   "snap.firefox" ("yes" or "no");
// - snap Chromium and snap Brave do not use the portal and cannot start a
//   host outside their sandbox;
// - Flatpak browsers see only their own ~/.var/app/<ID> tree; the
//   xdg-native-messaging-proxy (D-Bus name org.freedesktop.NativeMessagingProxy,
//   which installs org.freedesktop.NativeMessagingProxy.service among the
//   D-Bus session services) starts hosts for a sandboxed Firefox from the
//   usual places.
// What is inferred: that the portal's program holds its interface's name
// (as programs built with gdbus-codegen do), so that finding the name in it
// shows the support; that a Chromium-family Flatpak gets nothing from the
// proxy; and the reading of the permission store below.
//
// Every machine-wide path here (/snap, /var/lib, /usr) goes through
// UnderRoot, so that tests can stand up these trees (browsers_testing.h).
// HOME and XDG_DATA_HOME place the per-user ones, as usual.
#include <algorithm>
#include <string_view>

#include "internal/browsers/places.h"
#include "internal/browsers/sandbox.h"
#include "internal/platform/platform.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"

namespace tolvane::browsers {
namespace {

std::string Root(std::string_view path) { return UnderRoot(std::string(path)); }

// This account's home: HOME, unless it names a directory of another
// account's (root under sudo -E keeps the caller's), which is not ours to
// read.
std::string OwnHome() {
  const std::string home = os::Getenv("HOME");
  return !home.empty() && os::OwnedByCurrentUser(home) ? home : "";
}

// ~/.local/share unless XDG_DATA_HOME names another (absolute) directory;
// likewise only this account's own.
std::string DataHome() {
  const std::string data = os::Getenv("XDG_DATA_HOME");
  if (os::IsAbsolutePath(data)) return os::OwnedByCurrentUser(data) ? data : "";
  const std::string home = OwnHome();
  return home.empty() ? "" : platform::Join({home, ".local/share"});
}

std::string FirstExisting(const std::vector<std::string>& places) {
  for (const std::string& p : places) {
    if (!p.empty() && os::FileExists(p)) return p;
  }
  return "";
}

// The portal's interface file, or its program when it holds the interface's
// name.
std::string PortalSupport() {
  constexpr std::string_view kInterface = "org.freedesktop.portal.WebExtensions";
  const std::string xml = Root("/usr/share/dbus-1/interfaces/org.freedesktop.portal.WebExtensions.xml");
  if (os::FileExists(xml)) return xml;
  for (const char* program : {"/usr/libexec/xdg-desktop-portal", "/usr/lib/xdg-desktop-portal"}) {
    std::string bytes, err;
    bool missing = false;
    if (!os::ReadWholeFile(Root(program), &bytes, &missing, &err)) continue;
    if (std::string_view(bytes).find(kInterface) != std::string_view::npos) return Root(program);
  }
  return "";
}

// The permission store keeps each table in a GVDB file,
// $XDG_DATA_HOME/flatpak/db/<table>. It is not parsed here: an entry's key
// (the host's name) and the application's answer ("snap.firefox" followed by
// its list of answers, "yes" or "no") are stored as NUL-terminated strings,
// so their bytes are looked for. No file or no key: never asked. One answer
// for snap.firefox in the file: that one. Both (the file holds other hosts
// too): cannot tell.
SandboxedBrowser::Permission ReadPermission(const std::string& store) {
  using P = SandboxedBrowser::Permission;
  std::string bytes, err;
  bool missing = false;
  if (!os::ReadWholeFile(store, &bytes, &missing, &err)) return missing ? P::NotAsked : P::Unknown;
  const std::string_view b = bytes;
  if (b.find(std::string(kHostName) + '\0') == std::string_view::npos) return P::NotAsked;
  using namespace std::string_view_literals;
  const bool yes = b.find("snap.firefox\0yes\0"sv) != std::string_view::npos;
  const bool no = b.find("snap.firefox\0no\0"sv) != std::string_view::npos;
  if (yes != no) return yes ? P::Allowed : P::Denied;
  return P::Unknown;
}

}  // namespace

std::vector<SandboxedBrowser> FindSandboxed(const Browser& b) {
  const Browser* row = &b;
  if (row->snap == nullptr && row->flatpak == nullptr) return {};
  std::vector<SandboxedBrowser> found;
  const std::string home = OwnHome();
  const std::string data = DataHome();
  const bool flatpak_command = !FirstExisting({Root("/usr/bin/flatpak")}).empty();
  if (row->snap != nullptr) {
    const std::string where =
        FirstExisting({Root(kSnapProgramDirs[0]) + row->snap, Root(kSnapProgramDirs[1]) + row->snap});
    if (!where.empty()) {
      SandboxedBrowser s{SandboxedBrowser::Kind::Snap, row->snap, where};
      s.flatpak_command = flatpak_command;
      if (row->snap_start == SandboxStart::DesktopPortal) {
        s.route = PortalSupport();
        if (!data.empty()) {
          s.permission_store = platform::Join({data, "flatpak/db/webextensions"});
          s.permission = ReadPermission(s.permission_store);
        }
      }
      found.push_back(s);
    }
  }
  if (row->flatpak != nullptr) {
    // Installed machine-wide or for this account, or run here once (its
    // data directory).
    const std::string where = FirstExisting({
        Root("/var/lib/flatpak/app/") + row->flatpak,
        data.empty() ? "" : platform::Join({data, "flatpak/app", row->flatpak}),
        home.empty() ? "" : platform::Join({home, ".var/app", row->flatpak}),
    });
    if (!where.empty()) {
      SandboxedBrowser s{SandboxedBrowser::Kind::Flatpak, row->flatpak, where};
      s.flatpak_command = flatpak_command;
      if (row->flatpak_start == SandboxStart::NativeMessagingProxy) {
        s.route = FirstExisting({Root("/usr/share/dbus-1/services/org.freedesktop.NativeMessagingProxy.service"),
                                 data.empty() ? "" : platform::Join({data, "dbus-1/services/org.freedesktop.NativeMessagingProxy.service"})});
      }
      found.push_back(s);
    }
  }
  return found;
}

}  // namespace tolvane::browsers
