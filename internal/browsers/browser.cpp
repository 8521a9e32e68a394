#include "internal/browsers/browser.h"

#include <algorithm>

namespace tolvane::browsers {
namespace {

// Where each value comes from: Chromium's chrome_paths.cc and
// chrome_paths_linux.cc (the per-user directory is the profile directory's
// NativeMessagingHosts; the machine-wide one is fixed per branding),
// policy_paths.cc, native_process_launcher_win.cc (the registry keys and
// their order), and each vendor's documentation for Edge and Firefox.
const Browser kBrowsers[] = {
    {
        .name = "chrome",
        .title = "Chrome",
        .family = Family::Chromium,
        .user_dir = ".config/google-chrome/NativeMessagingHosts",
        .linux_profiles = ".config/google-chrome",
        .system_dir = "/etc/opt/chrome/native-messaging-hosts",
        .policy_dir = "/etc/opt/chrome/policies/managed",
        .linux_programs = "/opt/google/chrome/chrome:/usr/bin/google-chrome-stable",
        .flatpak = "com.google.Chrome",
        // Google Chrome reads only its own key.
        .registry_keys = {"Software\\Google\\Chrome"},
        .policy_key = "Software\\Policies\\Google\\Chrome",
        .windows_places =
            "%LOCALAPPDATA%\\Google\\Chrome\\User Data;%ProgramFiles%\\Google\\Chrome\\Application\\chrome.exe",
    },
    {
        .name = "chromium",
        .title = "Chromium",
        .family = Family::Chromium,
        .user_dir = ".config/chromium/NativeMessagingHosts",
        .linux_profiles = ".config/chromium",
        .system_dir = "/etc/chromium/native-messaging-hosts",
        .policy_dir = "/etc/chromium/policies/managed",
        .linux_programs = "/usr/bin/chromium:/usr/bin/chromium-browser:/snap/bin/chromium",
        .snap = "chromium",
        .flatpak = "org.chromium.Chromium",
        // Ubuntu's chromium-browser package is a transitional one that
        // installs the snap (Ubuntu's package description, since 19.10).
        .snap_instead = "Ubuntu's chromium-browser package installs the snap; Google Chrome's .deb is one that "
                        "does not",
        // A Chromium build reads Chromium's key, then Chrome's.
        .registry_keys = {"Software\\Chromium", "Software\\Google\\Chrome"},
        .policy_key = "Software\\Policies\\Chromium",
        .windows_places = "%LOCALAPPDATA%\\Chromium\\User Data;%LOCALAPPDATA%\\Chromium\\Application\\chrome.exe",
    },
    {
        .name = "edge",
        .title = "Edge",
        .family = Family::Chromium,
        .user_dir = ".config/microsoft-edge/NativeMessagingHosts",
        .linux_profiles = ".config/microsoft-edge",
        .system_dir = "/etc/opt/edge/native-messaging-hosts",
        .policy_dir = "/etc/opt/edge/policies/managed",
        .linux_programs = "/opt/microsoft/msedge/msedge:/usr/bin/microsoft-edge-stable",
        .flatpak = "com.microsoft.Edge",
        // Edge's documentation: Edge's key, then Chromium's, then Chrome's.
        .registry_keys = {"Software\\Microsoft\\Edge", "Software\\Chromium", "Software\\Google\\Chrome"},
        .policy_key = "Software\\Policies\\Microsoft\\Edge",
        .windows_places = "%LOCALAPPDATA%\\Microsoft\\Edge\\User Data;"
                          "%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe;"
                          "%ProgramFiles%\\Microsoft\\Edge\\Application\\msedge.exe",
        .windows_start = WindowsStart::EitherUnlessPolicy,
    },
    {
        .name = "firefox",
        .title = "Firefox",
        .family = Family::Firefox,
        .user_dir = ".mozilla/native-messaging-hosts",
        .linux_profiles = ".mozilla/firefox",
        .system_dir = "/usr/lib/mozilla/native-messaging-hosts",
        .linux_programs =
            "/usr/bin/firefox:/usr/bin/firefox-esr:/usr/lib/firefox/firefox:/usr/lib/firefox-esr/firefox-esr:"
            "/snap/bin/firefox",
        .snap = "firefox",
        .flatpak = "org.mozilla.firefox",
        // Firefox's NativeMessaging support for snaps asks the portal
        // (Firefox 106 and later, widget.use-xdg-desktop-portal.native-
        // messaging); its Flatpak asks xdg-native-messaging-proxy
        // (flathub's org.mozilla.firefox manifest, its --talk-name).
        .snap_start = SandboxStart::DesktopPortal,
        .flatpak_start = SandboxStart::NativeMessagingProxy,
        .registry_keys = {"Software\\Mozilla"},
        .windows_places = "%APPDATA%\\Mozilla\\Firefox;%ProgramFiles%\\Mozilla Firefox\\firefox.exe",
        .windows_start = WindowsStart::Direct,
        // Firefox decodes the manifest as UTF-8 text, which drops a leading
        // byte-order mark: firefox-esr 153 answers through such a manifest
        // (tests/e2e/firefox_e2e.py).
        .accepts_byte_order_mark = true,
    },
    // Chrome's other channels keep their own profile directory but share the
    // stable channel's registry key, machine-wide directory and policies.
    {
        .name = "chrome-beta",
        .title = "Chrome Beta",
        .family = Family::Chromium,
        .user_dir = ".config/google-chrome-beta/NativeMessagingHosts",
        .linux_profiles = ".config/google-chrome-beta",
        .system_dir = "/etc/opt/chrome/native-messaging-hosts",
        .policy_dir = "/etc/opt/chrome/policies/managed",
        .linux_programs = "/opt/google/chrome-beta/chrome:/usr/bin/google-chrome-beta",
        .registry_keys = {"Software\\Google\\Chrome"},
        .policy_key = "Software\\Policies\\Google\\Chrome",
        .windows_places = "%LOCALAPPDATA%\\Google\\Chrome Beta\\User Data;"
                          "%ProgramFiles%\\Google\\Chrome Beta\\Application\\chrome.exe",
    },
    {
        .name = "chrome-dev",
        .title = "Chrome Dev",
        .family = Family::Chromium,
        .user_dir = ".config/google-chrome-unstable/NativeMessagingHosts",
        .linux_profiles = ".config/google-chrome-unstable",
        .system_dir = "/etc/opt/chrome/native-messaging-hosts",
        .policy_dir = "/etc/opt/chrome/policies/managed",
        .linux_programs = "/opt/google/chrome-unstable/chrome:/usr/bin/google-chrome-unstable",
        .registry_keys = {"Software\\Google\\Chrome"},
        .policy_key = "Software\\Policies\\Google\\Chrome",
        .windows_places = "%LOCALAPPDATA%\\Google\\Chrome Dev\\User Data;"
                          "%ProgramFiles%\\Google\\Chrome Dev\\Application\\chrome.exe",
    },
    // Brave is built as Chromium: it reads Chromium's registry key (then
    // Chrome's) and Chromium's machine-wide directory, but its own policies.
    {
        .name = "brave",
        .title = "Brave",
        .family = Family::Chromium,
        .user_dir = ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts",
        .linux_profiles = ".config/BraveSoftware/Brave-Browser",
        .system_dir = "/etc/chromium/native-messaging-hosts",
        .policy_dir = "/etc/brave/policies/managed",
        .linux_programs = "/opt/brave.com/brave/brave:/usr/bin/brave-browser",
        .snap = "brave",
        .flatpak = "com.brave.Browser",
        .registry_keys = {"Software\\Chromium", "Software\\Google\\Chrome"},
        .policy_key = "Software\\Policies\\BraveSoftware\\Brave",
        .windows_places = "%LOCALAPPDATA%\\BraveSoftware\\Brave-Browser\\User Data;"
                          "%ProgramFiles%\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
    },
    // Chrome for Testing has a branding of its own: its own profile
    // directory (google-chrome-for-testing), machine-wide directory and
    // policies (/etc/opt/chrome_for_testing) on Linux. On Windows it is
    // neither Chrome nor Chromium branded, so it reads only Chrome's key;
    // its policies have a key of their own. It is unpacked from an archive
    // rather than installed, so only its profile shows it.
    {
        .name = "chrome-for-testing",
        .title = "Chrome for Testing",
        .family = Family::Chromium,
        .user_dir = ".config/google-chrome-for-testing/NativeMessagingHosts",
        .linux_profiles = ".config/google-chrome-for-testing",
        .system_dir = "/etc/opt/chrome_for_testing/native-messaging-hosts",
        .policy_dir = "/etc/opt/chrome_for_testing/policies/managed",
        .registry_keys = {"Software\\Google\\Chrome"},
        .policy_key = "Software\\Policies\\Google\\Chrome for Testing",
        .windows_places = "%LOCALAPPDATA%\\Google\\Chrome for Testing\\User Data",
    },
};

}  // namespace

std::span<const Browser> Browsers() { return kBrowsers; }

std::string BrowserNames() {
  std::string out;
  const std::span<const Browser> all = Browsers();
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0) out += i + 1 == all.size() ? " or " : ", ";
    out += all[i].name;
  }
  return out;
}

std::string SharedRegistrationNames() {
  const std::span<const Browser> all = Browsers();
  auto shares = [&all](const Browser& b) {
    return std::any_of(all.begin(), all.end(), [&b](const Browser& o) {
      return &o != &b && (std::string_view(o.system_dir) == b.system_dir ||
                          (o.registry_key() && b.registry_key() && std::string_view(o.registry_key()) == b.registry_key()));
    });
  };
  // The row whose name `b`'s extends ("chrome" for "chrome-beta"), or null.
  auto channel_of = [&all](const Browser& b) -> const Browser* {
    for (const Browser& o : all) {
      if (std::string_view(b.name).starts_with(std::string(o.name) + "-")) return &o;
    }
    return nullptr;
  };
  std::vector<std::string> names;
  for (const Browser& b : all) {
    if (!shares(b) || channel_of(b)) continue;
    const bool channels = std::any_of(all.begin(), all.end(),
                                      [&](const Browser& o) { return shares(o) && channel_of(o) == &b; });
    names.push_back(std::string(b.name) + (channels ? "'s channels" : ""));
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return out;
}

const Browser* FindBrowser(std::string_view name) {
  for (const Browser& b : Browsers()) {
    if (name == b.name) return &b;
  }
  return nullptr;
}

std::vector<std::string> BrowserTexts(Family family, BrowserError e) {
  // As the end-to-end tests see them with Chromium and firefox-esr.
  if (family == Family::Firefox) {
    switch (e) {
      case BrowserError::NotFound:
      case BrowserError::Forbidden:
      case BrowserError::Disabled: return {std::string("No such native application ") + kHostName};
      case BrowserError::Exited:
      case BrowserError::FailedToStart: break;
      // <N>: the first four bytes of what the helper wrote, read as a
      // length; Firefox reports the exit instead when it sees that first.
      case BrowserError::Communicating:
        return {"Native application tried to send a message of <N> bytes, which exceeds the limit of 1048576 bytes.",
                "An unexpected error occurred"};
    }
    return {"An unexpected error occurred"};
  }
  switch (e) {
    case BrowserError::NotFound: return {"Specified native messaging host not found."};
    case BrowserError::Forbidden: return {"Access to the specified native messaging host is forbidden."};
    case BrowserError::Disabled: return {"Access to the native messaging host was disabled by the system administrator."};
    case BrowserError::Exited: break;
    case BrowserError::Communicating: return {"Error when communicating with the native messaging host."};
    // Chromium's native_message_process_host.cc for a start that failed;
    // no end-to-end test can make one fail on Linux.
    case BrowserError::FailedToStart: return {"Failed to start native messaging host."};
  }
  // A helper that ends before reading the request (it cannot start, or
  // stops at its configuration): whether the browser first meets the end of
  // its output or the failed write of the request is a matter of timing.
  return {"Native host has exited.", "Error when communicating with the native messaging host."};
}

}  // namespace tolvane::browsers
