// One finding of diagnose: a fact it checked, what it is about (its
// subject, the browser, the other account whose it is, the file or key),
// how bad it is, what the browser shows because of it, and the fix. The
// checks return findings; the admin tool renders them (cmd/admin/output.h),
// for a person grouped by cause or as one JSON document.
//
// A finding can be the cause that others follow from (`key`), or follow
// from one (`follows`): a consequence is reported under its cause and not
// counted again. Plain data; nothing here reads or changes anything.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/browsers/accounts.h"
#include "internal/browsers/browser.h"

namespace tolvane::diagnosis {

// How bad it is. Warn: a fault that stops nothing; None: information.
enum class Severity { Ok, Fail, Warn, None };

// What the browser shows the extension because of a failure: the class of
// its error when it tries to reach the host. None: nothing the browser
// sees (the finding is about safety, or stops nothing).
enum class Cause { None, NotFound, Forbidden, Disabled, Exited, Communication, FailedToStart };
// The class of what a browser says (browsers::BrowserTexts).
Cause CauseOf(browsers::BrowserError e);
// Its name in --json: "none", "not-found", "forbidden", "disabled",
// "exited", "communication", "failed-to-start".
std::string_view CauseName(Cause c);

struct Finding {
  Finding(Severity mark, std::string subject, std::string detail, std::string fix = "", std::string key = "",
          std::string follows = "")
      : mark(mark),
        subject(std::move(subject)),
        detail(std::move(detail)),
        fix(std::move(fix)),
        key(std::move(key)),
        follows(std::move(follows)) {}
  Severity mark;
  std::string subject;  // "chrome", "configuration", "helper"
  std::string detail;   // the facts, as a person reads them
  std::string fix;      // what to do about a failure: a command to run as printed, or words
  std::string key;      // names this finding as a cause that others can follow from
  std::string follows;  // the key of the failure this one is a consequence of ("" when none)
  // Which check this is, the same from run to run and version to version
  // ("manifest.callers"); with the subject it is the finding's id in --json
  // ("chrome.manifest.callers").
  std::string check;
  Cause cause = Cause::None;
  std::string browser;  // the browser whose check this is ("" when none)
  std::string path;     // the file (Windows: or key) it is about, as found ("" when none)
  // Another account's finding: its login name (Windows: its SID), and the
  // account as people know it ("alice (uid 1000)"). The detail then says
  // nothing of whose it is.
  std::string account;
  std::string account_name;
  // The detail with what is this account's own (its home, its SID) in
  // words that fit every account: the findings of several accounts that
  // read the same this way have one cause. "" when not another account's.
  std::string shared_detail;
  // A step of install, uninstall or config generate that changed what is
  // on the machine (a file written or removed, a key set or deleted, a
  // directory made or removed); one that found everything in place did not.
  bool changed = false;
};

// Items for one line: the first `shown` of `items` joined by `sep`, then
// " and N more" for the others, so that a list another account wrote
// cannot decide the size of the line.
std::string FirstFew(const std::vector<std::string>& items, size_t shown, std::string_view sep = ", ");

// `f` as the finding of the other account `a`: its fields set, and its
// shared detail made from its detail (a's home "~", a's SID "<SID>").
Finding OfAccount(const browsers::Account& a, Finding f);

// `f` with `check` as its check.
inline Finding Named(std::string check, Finding f) {
  f.check = std::move(check);
  return f;
}
// `f` with the browser-visible class of `e` as its cause.
inline Finding Because(browsers::BrowserError e, Finding f) {
  f.cause = CauseOf(e);
  return f;
}

// For a check that adds findings to a list: when this ends (the check
// returns), each finding added since it began gets `browser` and `path`
// where it names none.
class AboutThese {
 public:
  AboutThese(std::vector<Finding>* findings, std::string browser, std::string path = "")
      : findings_(findings), from_(findings->size()), browser_(std::move(browser)), path_(std::move(path)) {}
  AboutThese(const AboutThese&) = delete;
  AboutThese& operator=(const AboutThese&) = delete;
  ~AboutThese() {
    for (size_t i = from_; i < findings_->size(); ++i) {
      Finding& f = (*findings_)[i];
      if (f.browser.empty()) f.browser = browser_;
      if (f.path.empty()) f.path = path_;
    }
  }

 private:
  std::vector<Finding>* findings_;
  size_t from_;
  std::string browser_, path_;
};

}  // namespace tolvane::diagnosis
