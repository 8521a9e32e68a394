// What each browser does with a native-messaging host, one row per browser:
// where it looks for our manifest (per user and machine-wide on Linux, the
// registry keys and their order on Windows), where its policies are, how to
// tell that it is installed, the snap and Flatpak it ships as, how it starts
// a host on Windows and the texts it shows an extension for each failure.
//
// Adding a browser is adding a row to kBrowsers in browser.cpp; everything
// else (install, diagnose, the places and the policies) reads the row.
// Nothing here keeps state.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::browsers {

// The host name under which browsers know the helper.
inline constexpr const char* kHostName = "com.tolvane.helper";

// The origin and Firefox ID that the installer allows until it is given
// real ones: they match no real extension, and give way to the first real
// caller added.
inline constexpr const char* kPlaceholderOrigin = "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/";
inline constexpr const char* kPlaceholderExtensionID = "tolvane-helper@example.invalid";

// Browsers of one family read the same manifest format: the Chromium family
// lists the callers as "allowed_origins", Firefox as "allowed_extensions".
enum class Family { Chromium, Firefox };

// How a browser starts a host program on Windows (start.h judges a program
// path by it). The Chromium family runs it through cmd.exe unless the
// NativeHostsExecutablesLaunchDirectly policy is on; Edge, while the policy
// is not set, either way (its documentation: a staged rollout); Firefox
// starts an .exe directly.
enum class WindowsStart { ThroughCmdUnlessPolicy, EitherUnlessPolicy, Direct };

// How a browser installed as a snap or a Flatpak starts a host outside its
// sandbox: not at all, through the desktop portal's WebExtensions support
// (which asks the user once), or through the native-messaging proxy
// (xdg-native-messaging-proxy) where it is installed.
enum class SandboxStart { Never, DesktopPortal, NativeMessagingProxy };

struct Browser {
  const char* name = "";   // as --browser takes it: "chrome"
  const char* title = "";  // as its vendor names it: "Chrome for Testing"
  Family family = Family::Chromium;

  // Linux. The per-user manifest directory below the home directory (for the
  // Chromium family below the XDG configuration directory, ~/.config); the
  // profiles' directory below it likewise (the Chromium family: user_dir's
  // parent; Firefox: its legacy place, which gives way to the XDG one as
  // profiles.h says); the machine-wide manifest directory.
  const char* user_dir = "";
  const char* linux_profiles = "";
  const char* system_dir = "";
  // The directory of *.json managed policy files (null: none we read).
  const char* policy_dir = nullptr;
  // Program files that show the browser is installed, beside its profile
  // directories (the parent of user_dir, linux_profiles), separated by ':'.
  const char* linux_programs = "";
  // As the Snap Store and Flathub name them (null: not shipped that way).
  const char* snap = nullptr;
  const char* flatpak = nullptr;
  SandboxStart snap_start = SandboxStart::Never;
  SandboxStart flatpak_start = SandboxStart::Never;
  // Where a package of the distributions installs the snap in its stead, a
  // word on which to use instead (null: none).
  const char* snap_instead = nullptr;

  // Windows. The keys below HKCU and HKLM (without "\NativeMessagingHosts")
  // in the order the browser reads them, stopping at the first that names
  // our host; install writes the first. Unused entries are null.
  std::array<const char*, 3> registry_keys{};
  // The policy key below HKLM and HKCU (null: none we read).
  const char* policy_key = nullptr;
  // Its profile folder and program files, separated by ';', with
  // %VARIABLES% expanded.
  const char* windows_places = "";
  WindowsStart windows_start = WindowsStart::ThroughCmdUnlessPolicy;

  // Whether the browser reads a manifest that starts with a UTF-8
  // byte-order mark.
  bool accepts_byte_order_mark = true;

  // The key install writes on Windows.
  const char* registry_key() const { return registry_keys[0]; }
};

// Chrome, Chromium, Edge, Firefox, then Chrome Beta, Chrome Dev, Brave and
// Chrome for Testing.
std::span<const Browser> Browsers();
// Their names for people: "chrome, chromium, ... or brave".
std::string BrowserNames();
// The browsers that read one registration with another (the same
// machine-wide directory on Linux, or the same key install writes on
// Windows), for people; a browser's channels (the rows named after it,
// "chrome-beta") under its name: "chrome's channels, chromium and brave".
std::string SharedRegistrationNames();
// The row for `name`, or null.
const Browser* FindBrowser(std::string_view name);

// What the browsers of `family` show an extension, by cause: the text as
// the extension reads it (chrome.runtime.lastError.message; Firefox: the
// rejected promise's message), more than one where the browser's choice
// depends on timing. "<N>" stands for a number that varies.
// FailedToStart: the browser could not start the program at all.
enum class BrowserError { NotFound, Forbidden, Disabled, Exited, Communicating, FailedToStart };
std::vector<std::string> BrowserTexts(Family family, BrowserError e);

}  // namespace tolvane::browsers
