/*
 * Judges the per-user browser registrations of other accounts by reading their data, without
 * starting anything they name. CheckAccounts gathers what all jobs share in a Context, including
 * each browser's machine-wide registration, and RunWithLimit runs CheckOne for each account under
 * a time limit. CheckOne drops registrations that a policy makes the browser ignore and passes the
 * rest through Judge and JudgeLine, which weigh them against the machine-wide one. CheckAccounts
 * then appends a summary, the accounts' findings and a line for each group of homes not read. The
 * Context must be complete before the jobs start, since they read it without locking.
 */
#include "internal/diagnosis/accounts.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "internal/diagnosis/fixes.h"
#include "internal/browsers/manifest.h"
#include "internal/browsers/places.h"
#include "internal/browsers/policy.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"
#include "shared/text/utf8.h"

namespace tolvane::diagnosis {
using namespace ::tolvane::browsers;
namespace {


// Two texts A and B give ` (the browser says "A" or "B")`. JoinDetails looks for this opening and
// the closing `")` to cut the words out again, so the two must change together.
std::string Says(Family f, BrowserError e) {
  std::string out;
  for (const std::string& t : BrowserTexts(f, e)) out += (out.empty() ? "\"" : " or \"") + t + "\"";
  return " (the browser says " + out + ")";
}

// The details of `lines`; without the browser's words when it never shows
// them, reading on instead.
std::string JoinDetails(const std::vector<const Finding*>& lines, bool words = true) {
  std::string out;
  for (const Finding* l : lines) {
    std::string d = l->detail;
    const size_t at = d.find(" (the browser says \"");
    // Searched from the opening on, so an earlier `")` in the detail is not taken for the end;
    // without an end the detail stays whole.
    const size_t close = at == std::string::npos ? at : d.find("\")", at);
    if (!words && close != std::string::npos) d.erase(at, close + 2 - at);
    out += (out.empty() ? "" : "; ") + d;
  }
  return out;
}

// What a browser reads after an account's per-user registration: the
// machine's, as root reads it.
struct MachineView {
  const Browser* b = nullptr;
  std::string where;                 // its machine-wide registration ("" when it has none)
  std::vector<std::string> callers;  // the callers that one allows
};

MachineView ViewOf(const Browser& b) {
  MachineView v{&b, "", {}};
  for (const Registration& r : FindRegistrations(b)) {
    // Per-user entries and those with other_builds do not count; the first one left is the
    // machine-wide registration, and the loop stops there.
    if (r.per_user || !r.other_builds.empty()) continue;
    // Set before the manifest is read: one that is broken or unreadable still counts as present,
    // only with no callers.
    v.where = r.where;
    std::string bytes, err;
    bool missing = false;
    Manifest m;
    if (r.problem.empty() && os::ReadWholeFile(r.manifest, &bytes, &missing, &err)) {
      std::string_view text = bytes;
      if (HasByteOrderMark(text)) text.remove_prefix(3);
      if (ParseManifest(text, &m, &err)) v.callers = b.family == Family::Chromium ? m.allowed_origins : m.allowed_extensions;
    }
    break;
  }
  return v;
}

// What every job reads and nobody changes; held by the threads too, which
// may outlive the call that started them.
struct Context {
  std::string origin, extension_id, helper;
  // In the order of the browsers given to CheckAccounts; CheckOne uses a browser's index there as
  // its index here.
  std::vector<MachineView> views;
  std::vector<Account> accounts;
};

// Whether the policies make the browser ignore per-user registrations, and
// where that is set: the first place that sets it decides.
bool PerUserIgnored(const std::vector<PolicySource>& sources, std::string* at) {
  // A source that could not be read or does not set the policy is passed over. With true in the
  // first that sets it and false in the second, the answer is false and *at names the first.
  for (const PolicySource& s : sources) {
    if (!s.problem.empty() || !s.policy.user_level_hosts) continue;
    *at = s.where;
    return !*s.policy.user_level_hosts;
  }
  return false;
}

// One registration of an account, and the browsers that read it (several
// on Windows, where browsers share keys).
struct Found {
  // Bound to an entry of CheckOne's `read`, so a Found must not outlive that call.
  const AccountManifest& m;
  // Never empty when judged: the first reader is the one whose family and rules apply, the others
  // are only named in the text.
  std::vector<const MachineView*> readers;
};

Finding JudgeLine(const Context& ctx, const Account& a, const Found& f);

// The finding of `a`'s registration `f`, as that account's: whose it is,
// which browser reads it and where it is are its fields, not its words.
Finding Judge(const Context& ctx, const Account& a, const Found& f) {
  Finding l = OfAccount(a, JudgeLine(ctx, a, f));
  l.browser = f.readers[0]->b->name;
  l.path = f.m.registration.manifest;
  return l;
}

// Takes the gravest result first: a registration with a problem of its own, then failed checks,
// then warnings, and Ok only when none of these is left.
Finding JudgeLine(const Context& ctx, const Account& a, const Found& f) {
  const MachineView& v = *f.readers[0];
  const Browser& b = *v.b;
  const std::string check = "account." + a.user;
  const Registration& r = f.m.registration;
  std::string also;
  // Readers a, b, c and d give " (read by b, c and d too)"; the first is left out because it is
  // the finding's browser.
  for (size_t i = 1; i < f.readers.size(); ++i) {
    also += (i == 1 ? "" : i + 1 == f.readers.size() ? " and " : ", ") + std::string(f.readers[i]->b->name);
  }
  if (!also.empty()) also = " (read by " + also + " too)";
  const std::string place = "per-user registration in " + r.where + also;
  const std::string before = v.where.empty() ? " (no machine-wide one)" : " before the machine-wide one in " + v.where;
  if (!r.problem.empty()) {
    return Because(BrowserError::NotFound,
                   Named(check, {Severity::Fail, b.name,
                                 place + before + ": " + r.problem + Says(b.family, BrowserError::NotFound),
                                 FixRemoveAccountRegistration(a, r)}));
  }
  // The caller asked about; else one that the machine-wide registration
  // allows and this one leaves out, whose extension this account's browser
  // then refuses.
  const bool chromium = b.family == Family::Chromium;
  std::string caller = chromium ? ctx.origin : ctx.extension_id;
  bool machine_wide_caller = false;
  if (caller.empty()) {
    std::string_view text = f.m.bytes;
    if (HasByteOrderMark(text)) text.remove_prefix(3);
    Manifest m;
    std::string ignored;
    // When the account's manifest does not parse, no caller is picked from the machine-wide one;
    // CheckManifest then judges the same bytes without one.
    const bool parsed = ParseManifest(text, &m, &ignored);
    const std::vector<std::string>& own = chromium ? m.allowed_origins : m.allowed_extensions;
    // With A and B allowed machine-wide and only A here, B becomes the caller to check.
    // Placeholder callers are skipped, as they stand for no real extension.
    for (const std::string& c : v.callers) {
      if (parsed && std::find(own.begin(), own.end(), c) == own.end() && c != kPlaceholderOrigin &&
          c != kPlaceholderExtensionID) {
        caller = c;
        machine_wide_caller = true;
        break;
      }
    }
  }
  ManifestExpectations e;
  (chromium ? e.origin : e.extension_id) = caller;
  e.accepts_byte_order_mark = b.accepts_byte_order_mark;
  e.helper = ctx.helper;
  e.content = &f.m.bytes;
  const std::vector<Finding> checked = CheckManifest(b.name, r.manifest, b.family, e);
  std::vector<const Finding*> fails, warns, oks;
  // Stays true while each failure is about manifest.path; it is read only when there are failures.
  bool only_path = true;
  for (const Finding& l : checked) {
    if (l.mark == Severity::Fail) {
      fails.push_back(&l);
      only_path = only_path && l.check == "manifest.path";
    } else if (l.mark == Severity::Warn) {
      warns.push_back(&l);
    } else if (l.mark == Severity::Ok && (l.check == "manifest.callers" || l.check == "manifest.path")) {
      oks.push_back(&l);
    }
  }
  const std::string whose = machine_wide_caller ? " (" + caller + " is allowed by the machine-wide registration)" : "";
  if (!fails.empty()) {
    // Such a browser moves on to the machine-wide registration when something other than the path
    // is wrong, so the account loses nothing and the line is no failure. When the path is the only
    // fault the browser stays with this registration, and it fails below.
    if (TriesNextWhenUnusable(b) && !only_path && !v.where.empty()) {
      return Named(check, {Severity::None, b.name,
                           "the browser passes over the " + place + " and reads the machine-wide one in " +
                               v.where + ": " + JoinDetails(fails, false) + whose});
    }
    // With a machine-wide registration, removing the account's own is enough to uncover it.
    // Without one, the fix of the first failure is used.
    std::string fix = v.where.empty() ? fails[0]->fix : FixRemoveAccountRegistration(a, r);
    // The space at the end makes the prefix test below match the whole command name. Such a
    // command has to run as the account to reach its registration.
    const std::string admin = AdminCommand().value_or("tolvane-admin") + " ";
    if (v.where.empty() && fix.rfind(admin, 0) == 0) fix = FixAsAccount(a, fix);
    const std::string shadows =
        v.where.empty() ? place + " (no machine-wide one)" : place + " shadows the machine-wide one in " + v.where;
    Finding failed = Named(check, {Severity::Fail, b.name, shadows + ": " + JoinDetails(fails) + whose, fix});
    // The detail joins all failures, but cause, like the fix above, comes from the first.
    failed.cause = fails[0]->cause;
    return failed;
  }
  if (!warns.empty()) {
    return Named(check, {Severity::Warn, b.name, "uses the " + place + before + ": " + JoinDetails(warns)});
  }
  return Named(check, {Severity::Ok, b.name,
                       "uses the " + place + before + ": " + JoinDetails(oks) +
                           " (not started: the account's own)"});
}

// A line of an account's, cut to kMaxDetailBytes: a name or path in its
// manifest is as long as the account chose.
constexpr size_t kMaxDetailBytes = 4096;
Finding Bounded(Finding l) {
  if (l.detail.size() <= kMaxDetailBytes) return l;
  const size_t size = l.detail.size();
  // Cut where Utf8CutPoint says, so no character is split. The note with the full size comes on
  // top, so the result can run a little past the limit.
  l.detail.resize(text::Utf8CutPoint(l.detail, kMaxDetailBytes));
  l.detail += "... (" + std::to_string(size) + " bytes in all)";
  return l;
}

AccountOutcome CheckOne(const Context& ctx, const Account& a) {
  AccountOutcome out;
  std::vector<const Browser*> browsers;
  for (const MachineView& v : ctx.views) browsers.push_back(v.b);
  FoundRegistrations read;
  const bool home = ReadAccountRegistrations(
      browsers, a,
      [&](size_t i, const AccountManifest& m) {
        std::string at;
        // Asked for each browser with the account's own policies, since the same registration may
        // be ignored by one browser and read by another.
        if (!PerUserIgnored(ReadAccountPolicies(*browsers[i], a), &at)) return false;
        // Whatever is there, or could not be read, the browser never reads.
        if (!m.unread.empty()) return true;
        out.lines.push_back(OfAccount(a, Named("account." + a.user,
                                  {Severity::None, browsers[i]->name,
                                   "per-user registration in " + m.registration.where +
                                       " ignored: policy NativeMessagingUserLevelHosts is false in " + at +
                                       ", so the browser reads only the machine-wide one"})));
        // Set here because this line does not go through Judge, which names the browser for the
        // others.
        out.lines.back().browser = browsers[i]->name;
        return true;
      },
      &read);
  if (!home) {
    out.end = AccountOutcome::End::NoHome;
    return out;
  }
  out.end = AccountOutcome::End::Checked;
  for (const FoundRegistration& r : read.found) {
    Found f{r.manifest, {}};
    // Keeps the order of r.readers, so its first browser is the one JudgeLine judges by.
    for (size_t i : r.readers) f.readers.push_back(&ctx.views[i]);
    out.lines.push_back(Bounded(Judge(ctx, a, f)));
  }
  if (!read.unread.empty()) {
    std::string why;
    for (const std::string& u : read.unread) why += (why.empty() ? "" : "; ") + u;
    out.lines.push_back(OfAccount(
        a, Named("unread." + a.user, {Severity::Warn, "accounts", "per-user registrations not checked: " + why})));
  }
  return out;
}

}  // namespace

void CheckAccounts(const Options& o, const std::vector<const Browser*>& browsers,
                   const std::vector<Account>& accounts, std::chrono::milliseconds limit, std::vector<Finding>* lines) {
  // Shared, and captured by value in the job below, so a thread still stuck in a home after the
  // limit keeps its data alive once this call has returned.
  auto ctx = std::make_shared<Context>();
  ctx->origin = o.origin;
  ctx->extension_id = o.extension_id;
  ctx->helper = o.helper;
  for (const Browser* b : browsers) ctx->views.push_back(ViewOf(*b));
  std::vector<std::string> groups;
  for (const Account& a : accounts) {
    // Gets no job, but still counts as not checked and reaches NotRead through `accounts`.
    if (!a.unchecked.empty()) continue;
    ctx->accounts.push_back(a);
    // Pushed in step with ctx->accounts: groups[i] belongs to job i.
    groups.push_back(a.group);
  }
  const std::vector<AccountOutcome> outcomes = RunWithLimit(
      ctx->accounts.size(), groups, [ctx](size_t i) { return CheckOne(*ctx, ctx->accounts[i]); }, limit);

  // Those not checked, one line per file system: one not mounted, or one
  // that did not answer, named by the first home found on it.
  std::vector<const Account*> tried;
  std::vector<HomeEnd> ends;
  for (size_t k = 0; k < outcomes.size(); ++k) {
    // outcomes[k] belongs to ctx->accounts[k]; the pointers hold because that list no longer
    // grows.
    tried.push_back(&ctx->accounts[k]);
    ends.push_back(outcomes[k].end);
  }
  const std::vector<HomesNotRead> unchecked = NotRead(accounts, tried, ends, limit, "diagnose");
  // Starts with the accounts that got no job. Of 10 accounts with 2 left out, 1 timed out and 1
  // without a home, 6 are checked and 3 are not: the one without a home is in neither count.
  size_t checked = 0, with = 0, failing = 0, not_checked = accounts.size() - ctx->accounts.size();
  // Held back so that the summary, whose counts are known only after the loop, comes before them.
  std::vector<Finding> found;
  for (const AccountOutcome& out : outcomes) {
    if (out.end == AccountOutcome::End::TimedOut || out.end == AccountOutcome::End::NotTried) ++not_checked;
    if (out.end != AccountOutcome::End::Checked) continue;
    ++checked;
    if (!out.lines.empty()) ++with;
    // Counts accounts, not lines: one with three failing registrations adds 1.
    if (std::any_of(out.lines.begin(), out.lines.end(), [](const Finding& l) { return l.mark == Severity::Fail; })) ++failing;
    found.insert(found.end(), out.lines.begin(), out.lines.end());
  }
  std::string summary = "per-user registrations of " + std::to_string(checked) + " other account" +
                        (checked == 1 ? "" : "s") + " read as their data (nothing in them started): " +
                        std::to_string(with) + " with registrations of their own";
  if (with > 0) summary += ", " + std::to_string(failing) + " of which fail";
  if (not_checked > 0) summary += "; " + std::to_string(not_checked) + " not checked";
  lines->push_back(Named("checked", {Severity::None, "accounts", summary}));
  lines->insert(lines->end(), found.begin(), found.end());
  for (const HomesNotRead& u : unchecked) {
    // A file system that did not answer is worth a warning; homes left unread for another reason
    // are only noted.
    const bool silent = u.unanswered;
    lines->push_back(Named((silent ? "unanswered." : "unchecked.") + u.group,
                           {silent ? Severity::Warn : Severity::None, "accounts", NotReadText(u, "not checked")}));
  }
}

// The usual entry, with the machine's other accounts and the standard limit; the longer form lets
// a caller choose both.
void CheckAccounts(const Options& o, const std::vector<const Browser*>& browsers, std::vector<Finding>* lines) {
  CheckAccounts(o, browsers, OtherAccounts(), kHomeLimit, lines);
}

}  // namespace tolvane::diagnosis
