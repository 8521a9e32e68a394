/*
 * Judges the extensions found in browser profiles against the native messaging registrations their
 * browser would use, and appends the findings as report lines. For each browser the registrations
 * are first reduced to the callers they allow; then the profile tree is walked and extensions that
 * ask for native messaging are looked up among those callers. The same walk serves this account
 * and, with all_users set, the others, which differ in how manifests are read and lines are
 * labelled. Whether the caller named in the options turned up is gathered per family across
 * browsers, so the lines about a missing caller come after the whole loop.
 */
#include "cmd/admin/diagnose_extensions.h"

#include <algorithm>
#include <string_view>

#include "cmd/admin/fixes.h"
#include "internal/browsers/manifest.h"
#include "internal/browsers/places.h"
#include "internal/browsers/policy.h"
#include "internal/browsers/profiles.h"
#include "internal/hostcall/hostcall.h"
#include "internal/platform/platform.h"
#include "internal/trust/trust.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"

namespace tolvane::admin {
using namespace ::tolvane::browsers;
namespace {

// A manifest is small; this is the bound diagnose reads manifests with.
constexpr size_t kMaxManifest = 8 << 20;

// Sets the check id apart from the brace list, so the calls below need to spell out just mark,
// name, detail and, where there is one, fix.
Line Checked(std::string check, Line line) {
  line.check = std::move(check);
  return line;
}

// The separator goes in once out holds text, so an empty list gives "" and a leading empty item
// leaves no separator behind.
std::string List(const std::vector<std::string>& items, const char* sep = ", ") {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : sep) + i;
  return out;
}

// A browser may have more than one text for the same error; two come out as "first" or "second",
// each in its own quotes.
std::string Quote(Family f, BrowserError e) {
  std::string out;
  for (const std::string& t : BrowserTexts(f, e)) out += (out.empty() ? "\"" : " or \"") + t + "\"";
  return out;
}

// A registration as one account's browser reads it, and whose file it is:
// "" for ours and the machine's, read by name; else that account's home,
// below which it is read as its data.
struct Read {
  Registration registration;
  std::string home;
};

// What the registrations that a browser uses allow.
struct Allowance {
  std::vector<std::string> manifests;  // the ones read and taken, in the browser's order
  std::vector<std::string> callers;    // what they allow
  bool system = false;                 // the first taken is machine-wide
  std::string problem;                 // why none was taken ("" when one was, or none is there)
};

// The first source that was read without a problem and sets the policy decides, so the order
// ReadPolicies returns matters. An explicit false counts as set; with no source setting it,
// per-user registrations are in force.
bool UserLevelHosts(const Browser& b) {
  for (const PolicySource& s : ReadPolicies(b)) {
    if (s.problem.empty() && s.policy.user_level_hosts) return *s.policy.user_level_hosts;
  }
  return true;
}

// One manifest as the browser takes it: ours, parsed, with its callers.
bool Take(const Browser& b, const Read& r, std::vector<std::string>* callers, std::string* why) {
  // On failure just why is written, on success just callers; AllowanceOf relies on the return
  // value to know which one holds something.
  const std::string& path = r.registration.manifest;
  std::string bytes, err;
  bool missing = false;
  // An empty home means the path is opened by name. Otherwise the file is another account's data
  // and is read below that home with the size limit, and any result but Ok counts as unread.
  const bool read = r.home.empty() ? os::ReadWholeFile(path, &bytes, &missing, &err)
                                   : os::ReadPathBelow(r.home, path, kMaxManifest, &bytes, &missing, &err) ==
                                         os::ReadResult::Ok;
  if (!read) {
    *why = missing ? path + " does not exist" : "cannot read " + path + ": " + err;
    return false;
  }
  std::string_view text = bytes;
  // The mark is dropped only for a browser that accepts it; for another it stays in the text the
  // parser sees. The view points into bytes, which therefore has to outlive the parse.
  if (HasByteOrderMark(text) && b.accepts_byte_order_mark) text.remove_prefix(3);
  Manifest m;
  if (!ParseManifest(text, &m, &err)) {
    *why = path + " does not parse: " + err;
    return false;
  }
  if (m.name != kHostName || m.type != "stdio") {
    *why = path + " is not a manifest of " + kHostName + " of type stdio";
    return false;
  }
  *callers = b.family == Family::Chromium ? m.allowed_origins : m.allowed_extensions;
  return true;
}

// The Chromium family uses the first registration it finds, whatever it
// holds; Firefox goes on to the next place while a manifest does not let
// the add-on in (its NativeManifests module), so there every one counts.
Allowance AllowanceOf(const Browser& b, const std::vector<Read>& reads) {
  Allowance a;
  const bool user_level = UserLevelHosts(b);
  for (const Read& r : reads) {
    // Skipping happens before the break at the loop's end, so a per-user registration switched off
    // by policy does not use up Chromium's one try: the next registration is then the first.
    if (!r.registration.other_builds.empty() || (r.registration.per_user && !user_level)) continue;
    std::vector<std::string> callers;
    // A problem already noted on the registration stands as the reason, and its manifest is not
    // read at all.
    std::string why = r.registration.problem;
    if (why.empty() && Take(b, r, &callers, &why)) {
      // Must run before the push_back below, since an empty list is what marks this manifest as
      // the first taken.
      if (a.manifests.empty()) a.system = !r.registration.per_user;
      a.manifests.push_back(r.registration.manifest);
      a.callers.insert(a.callers.end(), callers.begin(), callers.end());
      a.problem.clear();
    } else if (a.manifests.empty()) {
      // While nothing has been taken, a later reason replaces an earlier one. Once a manifest is
      // taken the reason is cleared, and later failures no longer set it.
      a.problem = why;
    }
    // Reached after a failure too: a Chromium browser whose first usable registration is broken
    // ends with no manifests and a problem, even if a good one follows.
    if (b.family == Family::Chromium) break;
  }
  return a;
}

// The result is compared as a whole string with the manifest's callers and with the normalized
// --origin, so the scheme and the closing slash have to be there.
std::string CallerOf(const Browser& b, const InstalledExtension& e) {
  return b.family == Family::Chromium ? "chrome-extension://" + e.id + "/" : e.id;
}

// The command that lets `caller` in where the browser's registration is
// made; `account` names whose per-user one it is when not ours.
std::string AllowFix(const Browser& b, const Allowance& a, const std::string& caller, const std::string& helper,
                     const std::string& account, bool per_user) {
  const std::optional<std::string> who = ShellWord(caller);
  const bool named_helper = !helper.empty() && helper != hostcall::DefaultHelperPath();
  // With the default helper this holds an empty string rather than nothing, so the test below
  // fails only when a named helper's path could not be made into a word.
  const std::optional<std::string> helper_word = named_helper ? PathWord(helper) : std::optional<std::string>("");
  const std::optional<std::string> admin = AdminCommand();
  if (!who || !helper_word || !admin) return InWords("allow the extension by hand with tolvane-admin install");
  // A manifest already taken decides the scope, so the fix extends the registration in use. With
  // none, the fix is machine-wide only for an elevated run about its own account without per_user;
  // for another account it is that account's per-user install.
  const bool system = !a.manifests.empty() ? a.system : trust::RunningElevated() && !per_user && account.empty();
  std::string out;
  if (system) {
    out = PackageCallerFix(helper.empty() ? hostcall::DefaultHelperPath() : helper, *who);
    // An empty answer means there is no package fix to offer, and the plain install command is
    // built instead.
    if (!out.empty()) return out;
    out = *admin + " install --system";
  } else {
    out = (account.empty() ? "" : "as " + account + ": ") + *admin + " install --browser " + b.name;
  }
  out += (b.family == Family::Chromium ? " --origin " : " --extension-id ") + *who;
  if (named_helper) out += " --helper " + *helper_word;
  return out;
}

// Whose profiles these are, for the lines: this account's, or another's.
struct Owner {
  std::string account;  // "" for this account
  std::string check;    // the check id's start
  std::string prefix;   // the detail's start
};

// The lines of one browser's profiles. Returns whether `caller` is
// installed in one of them.
bool ListProfiles(const Browser& b, const ProfileTree& tree, const Allowance& a, const Owner& owner,
                  const std::string& caller, const DiagnoseOptions& o, std::vector<Line>* lines) {
  const bool chromium = b.family == Family::Chromium;
  bool found = false, any = false;
  if (!tree.problems.empty()) {
    lines->push_back(Checked(owner.check + "profiles",
                             {Mark::Warn, b.name, owner.prefix + "profiles in " + tree.root + ": " + List(tree.problems, "; ")}));
  }
  for (const BrowserProfile& p : tree.profiles) {
    const std::string where = owner.prefix + "profile " + p.name;
    if (!p.problems.empty()) {
      lines->push_back(Checked(owner.check + p.name + ".files",
                               {Mark::Warn, b.name, where + ": " + List(p.problems, "; ") + "; its extensions are not all known"}));
    }
    for (const InstalledExtension& e : p.extensions) {
      const std::string origin = CallerOf(b, e);
      const bool is_caller = !caller.empty() && origin == caller;
      // Noted before any filter, so a caller that is disabled or lacks the permission still counts
      // as installed and is not reported missing at the end.
      found = found || is_caller;
      if (!e.native_messaging && !is_caller) continue;
      any = true;
      // With no prefix and no source this reads, for example, "profile Default: Notes 1.2 (<id>,
      // disabled)".
      const std::string what = where + ": " + (e.name.empty() ? "an extension without a name" : e.name) +
                               (e.version.empty() ? "" : " " + e.version) + " (" + e.id + ", " +
                               (e.enabled ? "enabled" : "disabled") + (e.source.empty() ? "" : ", " + e.source) + ")";
      const std::string check = owner.check + p.name + "." + e.id;
      if (!e.native_messaging) {
        // Carries no fix, because changing the registration would not give the extension the
        // permission.
        lines->push_back(Checked(check, {Mark::Warn, b.name,
                                         what + " is the caller asked about but does not ask for the nativeMessaging "
                                                "permission, without which the browser lets it reach no native host"}));
        continue;
      }
      const bool allowed = std::find(a.callers.begin(), a.callers.end(), origin) != a.callers.end();
      if (allowed) {
        // An allowed but disabled extension is listed without an ok, as it is not running to use
        // the host.
        lines->push_back(Checked(check, {e.enabled ? Mark::Ok : Mark::None, b.name,
                                         what + " asks for native messaging and is allowed by " + List(a.manifests)}));
        continue;
      }
      // Ends inside an open parenthesis; both branches below add the browser's text and close it.
      const std::string meant = std::string(": if it is meant to reach ") + kHostName + ", the browser refuses it (";
      std::string detail;
      if (!a.manifests.empty()) {
        detail = what + " asks for native messaging and is not allowed by " + List(a.manifests) + " (" +
                 (chromium ? "allowed_origins [" : "allowed_extensions [") + List(a.callers) + "])" + meant +
                 Quote(b.family, BrowserError::Forbidden) + ")";
      } else {
        // The problem is empty when there was no registration to try, and the line then gives no
        // reason.
        detail = what + " asks for native messaging, and no registration of " + kHostName + " lets it in" +
                 (a.problem.empty() ? "" : " (" + a.problem + ")") + meant + Quote(b.family, BrowserError::NotFound) + ")";
      }
      lines->push_back(Checked(check, {Mark::Warn, b.name, detail, AllowFix(b, a, origin, o.helper, owner.account, o.per_user)}));
    }
  }
  if (!any && tree.problems.empty()) {
    const size_t n = tree.profiles.size();
    lines->push_back(Checked(owner.check + "none",
                             {Mark::None, b.name,
                              owner.prefix + (n == 1 ? "its profile" : "its " + std::to_string(n) + " profiles") +
                                  " in " + tree.root + " hold no extension that asks for native messaging"}));
  }
  return found;
}

// This account's registrations, and the machine's, in the browser's order.
std::vector<Read> OurReads(const Browser& b) {
  std::vector<Read> reads;
  for (const Registration& r : FindRegistrations(b)) reads.push_back({r, ""});
  return reads;
}

// Another account's: its own per-user one (its data, read below its
// home), then the machine's.
std::vector<Read> AccountReads(const Browser& b, const std::vector<AccountRegistration>& theirs,
                               const AccountHome& account) {
  std::vector<Read> reads;
  for (const AccountRegistration& r : theirs) {
    // The per-user ones go in first because order carries meaning: Chromium stops at the first,
    // and the first taken sets the scope of the fix.
    if (r.account == account.account) reads.push_back({r.registration, account.home});
  }
  for (const Registration& r : FindRegistrations(b)) {
    // FindRegistrations answers for the running account, so its per-user entries are dropped here;
    // they mean nothing to the other account's browser.
    if (!r.per_user) reads.push_back({r, ""});
  }
  return reads;
}

}  // namespace

void CheckInstalledExtensions(const DiagnoseOptions& o, const std::vector<const Browser*>& browsers,
                              std::vector<Line>* lines) {
  struct Looked {
    bool any = false;    // a profile of the family was read
    bool found = false;  // the caller is in one
    std::vector<std::string> browsers;
  } looked[2];  // by family: Chromium, Firefox
  const std::string own_home = os::Getenv(platform::HomeVariable());
  std::vector<AccountHome> accounts;
  if (o.all_users) accounts = AccountHomes();
  for (const Browser* b : browsers) {
    const bool chromium = b->family == Family::Chromium;
    Looked& l = looked[chromium ? 0 : 1];
    const std::string caller = chromium ? NormalizeOrigin(o.origin) : o.extension_id;
    const ProfileTree tree = ReadProfiles(*b, ProfileRoot(*b));
    if (tree.present) {
      l.any = true;
      l.browsers.push_back(b->name);
      // ListProfiles has to stand left of the ||. With l.found first, a caller already found would
      // short-circuit the call and this browser's lines would be lost.
      l.found = ListProfiles(*b, tree, AllowanceOf(*b, OurReads(*b)), Owner{"", "extensions.", ""}, caller, o, lines) ||
                l.found;
    }
    if (accounts.empty()) continue;
    const std::vector<AccountRegistration> theirs = EveryAccountsRegistrations(*b);
    for (const AccountHome& a : accounts) {
      // This account was covered above with its files read by name; listing its home again would
      // double its lines.
      if (a.home == own_home) continue;
      const ProfileTree t = ReadProfiles(*b, ProfileRootOf(*b, a.home), ProfileFiles{a.home});
      if (!t.present) continue;
      l.any = true;
      if (std::find(l.browsers.begin(), l.browsers.end(), b->name) == l.browsers.end()) l.browsers.push_back(b->name);
      // Cuts at the first space, so "u001 (uid 1)" gives "u001"; without a space find returns npos
      // and the whole text is kept.
      const std::string login = a.account.substr(0, a.account.find(' '));
      const Owner owner{login, "all-users.extensions." + login + ".", "account " + a.account + ", "};
      l.found = ListProfiles(*b, t, AllowanceOf(*b, AccountReads(*b, theirs, a)), owner, caller, o, lines) ||
                l.found;
    }
  }
  const struct {
    std::string caller;
    const char* option;
    const char* check;
    const Looked& looked;
  } callers[] = {{NormalizeOrigin(o.origin), "--origin", "extensions.origin", looked[0]},
                 {o.extension_id, "--extension-id", "extensions.extension-id", looked[1]}};
  for (const auto& c : callers) {
    if (c.caller.empty() || c.looked.found) continue;
    const std::string whose = o.all_users ? "of any account" : "of this account";
    // With no profile read at all, absence proves nothing, so the line is a note and not a
    // warning.
    if (!c.looked.any) {
      lines->push_back(Checked(c.check, {Mark::None, "browsers",
                                         c.caller + " (" + c.option + "): no browser profile " + whose +
                                             " to look for it in"}));
      continue;
    }
    std::string names;
    for (size_t i = 0; i < c.looked.browsers.size(); ++i) {
      // Two names give "chrome or edge", three "chrome, edge or brave": " or " is used when i + 1
      // reaches the size.
      names += (i == 0 ? "" : i + 1 == c.looked.browsers.size() ? " or " : ", ") + c.looked.browsers[i];
    }
    lines->push_back(Checked(c.check, {Mark::Warn, "browsers",
                                       c.caller + " (" + c.option + ") is installed in no " + names + " profile " +
                                           whose + ": is it the ID the browser gave the extension (an unpacked "
                                                   "build's differs from the store's)?"}));
  }
}

}  // namespace tolvane::admin
