#include "internal/diagnosis/extensions.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "internal/diagnosis/fixes.h"
#include "internal/browsers/account_walk.h"
#include "internal/browsers/accounts.h"
#include "internal/browsers/manifest.h"
#include "internal/browsers/places.h"
#include "internal/browsers/policy.h"
#include "internal/browsers/profiles.h"
#include "internal/hostcall/hostcall.h"
#include "internal/platform/platform.h"
#include "internal/trust/trust.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"

namespace tolvane::diagnosis {
using namespace ::tolvane::browsers;
namespace {

Finding Checked(std::string check, Finding line) {
  line.check = std::move(check);
  return line;
}

// The items one line shows of a list; the others are counted.
constexpr size_t kShownItems = 20;

std::string List(const std::vector<std::string>& items, const char* sep = ", ") {
  return FirstFew(items, kShownItems, sep);
}

std::string Quote(Family f, BrowserError e) {
  std::string out;
  for (const std::string& t : BrowserTexts(f, e)) out += (out.empty() ? "\"" : " or \"") + t + "\"";
  return out;
}

// A registration as one account's browser reads it: ours and the
// machine's read by name when judged; another account's as the walk read
// it, as that account's data (accounts.h), or why it could not be.
struct Read {
  Registration registration;
  std::optional<std::string> bytes;
  std::string unread;
};

// What the registrations that a browser uses allow.
struct Allowance {
  std::vector<std::string> manifests;  // the ones read and taken, in the browser's order
  std::vector<std::string> callers;    // what they allow
  std::set<std::string> allowed;       // the same, to look up
  bool system = false;                 // the first taken is machine-wide
  std::string problem;                 // why none was taken ("" when one was, or none is there)
  // The Chromium family: the per-user registration taken, when a
  // machine-wide one of ours is behind it (which it shadows), and what
  // that one allows.
  std::optional<Registration> shadowing;
  std::set<std::string> behind_allows;
  bool user_level = true;              // the policy lets the browser use per-user registrations
};

bool UserLevelHosts(const Browser& b) {
  for (const PolicySource& s : ReadPolicies(b)) {
    if (s.problem.empty() && s.policy.user_level_hosts) return *s.policy.user_level_hosts;
  }
  return true;
}

// One manifest as the browser takes it: ours, parsed, with its callers.
bool Take(const Browser& b, const Read& r, std::vector<std::string>* callers, std::string* why) {
  const std::string& path = r.registration.manifest;
  std::string bytes, err;
  bool missing = false;
  if (!r.unread.empty()) {
    *why = "cannot read " + path + ": " + r.unread;
    return false;
  }
  if (r.bytes) {
    bytes = *r.bytes;
  } else if (!os::ReadWholeFile(path, &bytes, &missing, &err)) {
    *why = missing ? path + " does not exist" : "cannot read " + path + ": " + err;
    return false;
  }
  std::string_view text = bytes;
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
Allowance AllowanceOf(const Browser& b, const std::vector<Read>& reads, bool user_level) {
  Allowance a;
  a.user_level = user_level;
  for (const Read& r : reads) {
    if (!r.registration.other_builds.empty() || (r.registration.per_user && !user_level)) continue;
    std::vector<std::string> callers;
    std::string why = r.registration.problem;
    if (why.empty() && Take(b, r, &callers, &why)) {
      if (a.manifests.empty()) a.system = !r.registration.per_user;
      a.manifests.push_back(r.registration.manifest);
      a.callers.insert(a.callers.end(), callers.begin(), callers.end());
      a.allowed.insert(callers.begin(), callers.end());
      a.problem.clear();
    } else if (a.manifests.empty()) {
      a.problem = why;
    }
    if (b.family == Family::Chromium) break;
  }
  if (b.family == Family::Chromium && !a.manifests.empty() && !a.system) {
    for (const Read& r : reads) {
      std::vector<std::string> callers;
      std::string why;
      if (r.registration.per_user || !r.registration.other_builds.empty() || !r.registration.problem.empty() ||
          !Take(b, r, &callers, &why)) {
        continue;
      }
      for (const Read& used : reads) {
        if (used.registration.manifest == a.manifests.front()) a.shadowing = used.registration;
      }
      a.behind_allows.insert(callers.begin(), callers.end());
      break;
    }
  }
  return a;
}

std::string CallerOf(const Browser& b, const InstalledExtension& e) {
  return b.family == Family::Chromium ? "chrome-extension://" + e.id + "/" : e.id;
}

// The command that lets `caller` in where the browser's registration is
// made; `account` names whose per-user one it is when not ours. Another
// account's per-user registration that shadows a machine-wide one is never
// added to: the fix is the one the account check gives for it (its
// removal, as that account), where the machine-wide one lets the caller
// in, and otherwise the administrator's decision.
std::string AllowFix(const Browser& b, const Allowance& a, const std::string& caller, const std::string& helper,
                     const Account* account, bool per_user) {
  const bool system = !a.manifests.empty() ? a.system : trust::RunningElevated() && !per_user && account == nullptr;
  // Another account's extension is let in for every account only by the
  // administrator's own decision: no machine-wide command is offered for
  // it, only that account's own registration, where it would shadow none
  // and the policy lets the browser read it.
  if (account != nullptr && a.shadowing && a.behind_allows.count(caller) != 0) {
    return FixRemoveAccountRegistration(*account, *a.shadowing);
  }
  if (account != nullptr && (system || !a.user_level || a.shadowing)) {
    return "an extension of another account's: whether to let it in for every account (a machine-wide "
           "registration) is the administrator's decision, not offered here";
  }
  const std::string out = InstallFix(b.family, FixPlace{system, "", helper, system ? "" : b.name}, caller);
  // Another account's own registration is changed by that account, in the
  // one form every per-account fix takes.
  return account != nullptr && IsCommandLine(out) ? FixAsAccount(*account, out) : out;
}

// Whose profiles these are, for the lines: this account's, or another's.
struct Owner {
  std::string account;  // "" for this account
  std::string check;    // the check id's start
  std::string prefix;   // the detail's start
  const Account* of = nullptr;  // the other account, when not ours
};

// The extension lines one profile shows, and all of an account's
// profiles together; past these, lines are counted, never kept, so that
// what an account's files hold cannot decide the size of the report.
constexpr size_t kShownPerProfile = 5;
constexpr size_t kShownPerAccount = 40;

// One account's lines about its profiles, up to kShownPerAccount.
struct Budget {
  std::vector<Finding>* lines;
  size_t shown = 0;
  size_t left_out = 0, warnings_left_out = 0;
  void Add(Finding line) {
    if (shown < kShownPerAccount) {
      ++shown;
      lines->push_back(std::move(line));
      return;
    }
    ++left_out;
    if (line.mark == Severity::Warn || line.mark == Severity::Fail) ++warnings_left_out;
  }
  // The line that counts what was left out, once the account is done.
  void End(const Owner& owner) {
    if (left_out == 0) return;
    lines->push_back(Checked(
        owner.check + "more",
        {warnings_left_out > 0 ? Severity::Warn : Severity::None, "browsers",
         (owner.account.empty() ? std::string("this account's ") : owner.prefix) +
             "profiles: " + std::to_string(left_out) + " more lines not shown (" + std::to_string(warnings_left_out) +
             " of them warnings), after the first " + std::to_string(kShownPerAccount)}));
  }
};

// The lines of one browser's profiles. Returns whether `caller` is
// installed in one of them.
bool ListProfiles(const Browser& b, const ProfileTree& tree, const Allowance& a, const Owner& owner,
                  const std::string& caller, const Options& o, Budget* lines) {
  const diagnosis::AboutThese about(lines->lines, b.name, tree.root);
  const bool chromium = b.family == Family::Chromium;
  bool found = false, any = false;
  if (!tree.problems.empty()) {
    lines->Add(
        Checked(owner.check + "profiles",
                {Severity::Warn, b.name, owner.prefix + "profiles in " + tree.root + ": " + List(tree.problems, "; ")}));
  }
  for (const BrowserProfile& p : tree.profiles) {
    const std::string where = owner.prefix + "profile " + p.name;
    if (!p.problems.empty()) {
      lines->Add(
          Checked(owner.check + p.name + ".files",
                  {Severity::Warn, b.name, where + ": " + List(p.problems, "; ") + "; its extensions are not all known"}));
    }
    size_t listed = 0, unlisted = 0, unlisted_refused = 0;
    for (const InstalledExtension& e : p.extensions) {
      const std::string origin = CallerOf(b, e);
      const bool is_caller = !caller.empty() && origin == caller;
      found = found || is_caller;
      if (!e.native_messaging && !is_caller) continue;
      any = true;
      // The caller asked about is always named; the others up to the bound.
      if (!is_caller && listed >= kShownPerProfile) {
        ++unlisted;
        if (a.allowed.count(origin) == 0) ++unlisted_refused;
        continue;
      }
      ++listed;
      const std::string what = where + ": " + (e.name.empty() ? "an extension without a name" : e.name) +
                               (e.version.empty() ? "" : " " + e.version) + " (" + e.id + ", " +
                               (e.enabled ? "enabled" : "disabled") + (e.source.empty() ? "" : ", " + e.source) + ")";
      const std::string check = owner.check + p.name + "." + e.id;
      if (!e.native_messaging) {
        lines->Add(Checked(check, {Severity::Warn, b.name,
                                   what + " is the caller asked about but does not ask for the nativeMessaging "
                                          "permission, without which the browser lets it reach no native host"}));
        continue;
      }
      const bool allowed = a.allowed.count(origin) != 0;
      if (allowed) {
        lines->Add(Checked(check, {e.enabled ? Severity::Ok : Severity::None, b.name,
                                   what + " asks for native messaging and is allowed by " + List(a.manifests)}));
        continue;
      }
      const std::string meant = std::string(": if it is meant to reach ") + kHostName + ", the browser refuses it (";
      std::string detail;
      if (!a.manifests.empty()) {
        detail = what + " asks for native messaging and is not allowed by " + List(a.manifests) + " (" +
                 (chromium ? "allowed_origins [" : "allowed_extensions [") + List(a.callers) + "])" + meant +
                 Quote(b.family, BrowserError::Forbidden) + ")";
      } else {
        detail = what + " asks for native messaging, and no registration of " + kHostName + " lets it in" +
                 (a.problem.empty() ? "" : " (" + a.problem + ")") + meant + Quote(b.family, BrowserError::NotFound) +
                 ")";
      }
      lines->Add(
          Checked(check, {Severity::Warn, b.name, detail, AllowFix(b, a, origin, o.helper, owner.of, o.per_user)}));
    }
    if (unlisted > 0) {
      lines->Add(Checked(
          owner.check + p.name + ".more",
          {unlisted_refused > 0 ? Severity::Warn : Severity::None, b.name,
           where + ": " + std::to_string(unlisted) + " more extensions that ask for native messaging, not listed (" +
               std::to_string(unlisted_refused) + " of them not allowed by the registration)"}));
    }
  }
  if (!any && tree.problems.empty()) {
    const size_t n = tree.profiles.size();
    lines->Add(Checked(owner.check + "none",
                       {Severity::None, b.name,
                        owner.prefix + (n == 1 ? "its profile" : "its " + std::to_string(n) + " profiles") + " in " +
                            tree.root + " hold no extension that asks for native messaging"}));
  }
  return found;
}

// This account's registrations, and the machine's, in the browser's order.
std::vector<Read> OurReads(const Browser& b) {
  std::vector<Read> reads;
  for (const Registration& r : FindRegistrations(b)) reads.push_back({r, std::nullopt, ""});
  return reads;
}

// Whether a profile of the family was read, the caller found in one, and
// the browsers whose profiles were read.
struct Looked {
  bool any = false;
  bool found = false;
  std::vector<std::string> browsers;
};

void Saw(Looked* l, const Browser& b) {
  l->any = true;
  if (std::find(l->browsers.begin(), l->browsers.end(), b.name) == l->browsers.end()) l->browsers.push_back(b.name);
}

// What the look at other accounts' profiles shares with its threads, which
// may outlive it; nobody changes it once they start.
struct Walk {
  Options o;
  std::vector<const Browser*> browsers;
  std::vector<std::vector<Read>> machine;  // by browser: the machine-wide registrations
  std::vector<bool> user_level;            // by browser: its policy lets it use per-user ones
  std::vector<Account> accounts;
};

// One account's profiles: the lines, and what was looked at (by family).
struct AccountLook {
  HomeEnd end = HomeEnd::NotTried;
  std::vector<Finding> lines;
  Looked looked[2];
};

// Another account's profiles, each browser's judged by that account's own
// registration (read below its home as its data) before the machine's.
AccountLook LookAt(const Walk& w, const Account& a) {
  AccountLook out;
  if (!HasHome(a)) {
    out.end = HomeEnd::NoHome;
    return out;
  }
  out.end = HomeEnd::Checked;
  // Whose they are is the lines' account, not their words.
  const Owner owner{a.user, "all-users.extensions." + a.user + ".", "", &a};
  Budget budget{&out.lines};
  for (size_t i = 0; i < w.browsers.size() && !WalkGaveUp(); ++i) {
    const Browser& b = *w.browsers[i];
    const ProfileTree t = ReadProfiles(b, ProfileRootOf(b, a.home), ProfileFiles{a.home});
    if (!t.present) continue;
    const bool chromium = b.family == Family::Chromium;
    Looked& l = out.looked[chromium ? 0 : 1];
    Saw(&l, b);
    std::vector<Read> reads;
    AccountManifest m;
    if (ReadAccountManifest(b, a, &m)) reads.push_back({m.registration, std::move(m.bytes), m.unread});
    reads.insert(reads.end(), w.machine[i].begin(), w.machine[i].end());
    const std::string caller = chromium ? NormalizeOrigin(w.o.origin) : w.o.extension_id;
    l.found = ListProfiles(b, t, AllowanceOf(b, reads, w.user_level[i]), owner, caller, w.o, &budget) || l.found;
  }
  budget.End(owner);
  for (Finding& line : out.lines) line = diagnosis::OfAccount(a, std::move(line));
  return out;
}

// How long one account's profiles may take: they are large files, read
// whole and parsed, so this is longer than the walk over registrations
// gives a home; a home that takes longer is named, never waited on.
constexpr std::chrono::milliseconds kProfilesLimit{10000};

// The other accounts' profiles, each account's on a thread of the walk
// with `limit`, added to `looked` (by family).
void LookAtOthers(const Options& o, const std::vector<const Browser*>& browsers,
                  const std::vector<Account>& accounts, std::chrono::milliseconds limit, std::vector<Finding>* lines,
                  Looked* looked) {
  auto w = std::make_shared<Walk>();
  w->o = o;
  w->browsers = browsers;
  for (const Browser* b : browsers) {
    std::vector<Read> machine;
    for (const Registration& r : FindRegistrations(*b)) {
      if (!r.per_user) machine.push_back({r, std::nullopt, ""});
    }
    w->machine.push_back(std::move(machine));
    w->user_level.push_back(UserLevelHosts(*b));
  }
  std::vector<std::string> groups;
  for (const Account& a : accounts) {
    if (!a.unchecked.empty()) continue;  // the account check names these
    w->accounts.push_back(a);
    groups.push_back(a.group);
  }
  std::vector<AccountLook> out =
      RunWithLimit(w->accounts.size(), groups, [w](size_t i) { return LookAt(*w, w->accounts[i]); }, limit);
  std::vector<HomeEnd> ends;
  for (const AccountLook& l : out) ends.push_back(l.end);
  for (size_t k = 0; k < ends.size(); ++k) {
    if (ends[k] != HomeEnd::Checked) continue;
    lines->insert(lines->end(), out[k].lines.begin(), out[k].lines.end());
    for (int f = 0; f < 2; ++f) {
      looked[f].any = looked[f].any || out[k].looked[f].any;
      looked[f].found = looked[f].found || out[k].looked[f].found;
      for (const std::string& n : out[k].looked[f].browsers) {
        if (std::find(looked[f].browsers.begin(), looked[f].browsers.end(), n) == looked[f].browsers.end()) {
          looked[f].browsers.push_back(n);
        }
      }
    }
  }
  std::vector<const Account*> tried;
  for (const Account& a : w->accounts) tried.push_back(&a);
  for (const HomesNotRead& u : NotRead({}, tried, ends, limit, "diagnose")) {
    lines->push_back(Checked("all-users.extensions.unread",
                             {Severity::Warn, "browsers", NotReadText(u, "installed extensions not listed")}));
  }
}

}  // namespace

void CheckInstalledExtensions(const Options& o, const std::vector<const Browser*>& browsers,
                              std::vector<Finding>* lines) {
  CheckInstalledExtensions(o, browsers, o.all_users ? OtherAccounts("diagnose") : std::vector<Account>{},
                           kProfilesLimit, lines);
}

void CheckInstalledExtensions(const Options& o, const std::vector<const Browser*>& browsers,
                              const std::vector<Account>& others, std::chrono::milliseconds limit,
                              std::vector<Finding>* lines) {
  Looked looked[2];  // by family: Chromium, Firefox
  const Owner own{"", "extensions.", ""};
  Budget budget{lines};
  for (const Browser* b : browsers) {
    const bool chromium = b->family == Family::Chromium;
    Looked& l = looked[chromium ? 0 : 1];
    const std::string caller = chromium ? NormalizeOrigin(o.origin) : o.extension_id;
    // Another account's files, where the environment names its home
    // (sudo -E), are not read by name: --all-users reads them as its data.
    const std::string root = ProfileRoot(*b);
    if (const std::string why = ProfileRootNotOurs(root); !why.empty()) {
      lines->push_back(Checked("extensions.profiles",
                               {Severity::None, b->name,
                                "profiles in " + root + " not read: " + why +
                                    " (--all-users reads every account's profiles as that account's data)"}));
      continue;
    }
    const ProfileTree tree = ReadProfiles(*b, root);
    if (!tree.present) continue;
    Saw(&l, *b);
    l.found = ListProfiles(*b, tree, AllowanceOf(*b, OurReads(*b), UserLevelHosts(*b)), own, caller, o, &budget) ||
              l.found;
  }
  budget.End(own);
  if (!others.empty()) LookAtOthers(o, browsers, others, limit, lines, looked);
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
    if (!c.looked.any) {
      lines->push_back(Checked(c.check, {Severity::None, "browsers",
                                         c.caller + " (" + c.option + "): no browser profile " + whose +
                                             " to look for it in"}));
      continue;
    }
    std::string names;
    for (size_t i = 0; i < c.looked.browsers.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == c.looked.browsers.size() ? " or " : ", ") + c.looked.browsers[i];
    }
    lines->push_back(Checked(c.check, {Severity::Warn, "browsers",
                                       c.caller + " (" + c.option + ") is installed in no " + names + " profile " +
                                           whose + ": is it the ID the browser gave the extension (an unpacked "
                                                   "build's differs from the store's)?"}));
  }
}

}  // namespace tolvane::diagnosis
