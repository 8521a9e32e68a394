// The fixes that are the same on every platform, made of the words of
// fixes_posix.cpp and fixes_win32.cpp.
#include "internal/diagnosis/fixes.h"

#include "internal/hostcall/hostcall.h"

namespace tolvane::diagnosis {
using browsers::Family;
namespace {

std::string Placeholder(Family f) {
  return f == Family::Chromium ? "chrome-extension://<the extension's ID>/" : "<the add-on's ID>";
}

}  // namespace

std::string InstallFix(Family f, const FixPlace& place, const std::string& caller, bool force,
                       const std::string& firefox_caller) {
  // A placeholder goes in as it is, not through ShellWord; a real caller is quoted here once.
  const std::optional<std::string> who = caller.empty() ? Placeholder(f) : ShellWord(caller);
  // An empty name gives "" rather than nullopt, so that below nullopt means only that a given name
  // has no exact word.
  const std::optional<std::string> also = firefox_caller.empty() ? "" : ShellWord(firefox_caller);
  const bool named_helper = !place.helper.empty() && place.helper != hostcall::DefaultHelperPath();
  const std::optional<std::string> dir = place.dir.empty() ? "" : PathWord(place.dir);
  const std::optional<std::string> helper = named_helper ? PathWord(place.helper) : "";
  const std::optional<std::string> admin = AdminCommand();
  if (!who || !also || !dir || !helper || !admin) {
    return InWords("register the helper again by hand with tolvane-admin install");
  }
  // A directory given with --dir is not the package's registration, so it takes the plain install
  // below even when `system` is set.
  if (place.system && place.dir.empty()) {
    const std::string package =
        PackageCallerFix(place.helper.empty() ? hostcall::DefaultHelperPath() : place.helper, *who);
    if (!package.empty()) {
      // The add-on is passed unquoted, since the inner call quotes it. That call has no second
      // caller, so it goes no deeper, and it takes the package's way again for the same helper.
      const std::string firefox = also->empty() ? "" : InstallFix(Family::Firefox, place, firefox_caller);
      return firefox.empty() ? package : package + " && " + firefox;
    }
  }
  std::string out = *admin + " install";
  // The first that applies wins: a directory, then --system, then the browser. For a per-user
  // Chromium fix with browser "chrome" the line begins "install --browser chrome --origin".
  if (!place.dir.empty()) out += " --dir " + *dir;
  else if (place.system) out += " --system";
  else if (!place.browser.empty()) out += " --browser " + place.browser;
  out += (f == Family::Chromium ? " --origin " : " --extension-id ") + *who;
  if (named_helper) out += " --helper " + *helper;
  if (force) out += " --force";
  if (!also->empty()) out += " --extension-id " + *also;
  return out;
}


}  // namespace tolvane::diagnosis
