// The walk over other accounts' homes that diagnose and uninstall share:
// each home read on a thread of its own with a limit, so that a file
// system that does not answer holds up nothing, and each account's
// per-user registrations read once (accounts.h), as that account's data.
//
// A home is given a limit from the moment its thread starts on it: one on
// a file system that does not answer by then is reported as not read, and
// the other homes on that file system are not tried. A home the mount
// table shows is not mounted is never touched.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "internal/browsers/accounts.h"
#include "internal/browsers/browser.h"

namespace tolvane::browsers {

// How long one home may take to answer.
inline constexpr std::chrono::milliseconds kAccountHomeLimit{1000};

// What came of one home.
enum class HomeEnd { Checked, NoHome, TimedOut, NotTried };

// Runs job(i) for each i below `count` on a few threads, each given `limit`
// from its start. job(i) does the reading and returns what hands its result
// over: that is called once, under the walk's lock, and only while the
// result is still wanted, and says whether the home was Checked or had
// NoHome. A job that has not returned by `limit` is left to finish on its
// own (what it hands over is never called) and is TimedOut; no job of the
// same group (groups[i]) is started after that, each of them NotTried.
// Returns once every job has an end, never waiting on one past its limit:
// every hand-over that is called has been called by then. `job` is kept
// alive by the threads that run it.
std::vector<HomeEnd> RunEachWithLimit(size_t count, const std::vector<std::string>& groups,
                                      std::function<std::function<HomeEnd()>(size_t)> job,
                                      std::chrono::milliseconds limit);

// RunEachWithLimit for jobs that return what came of one home: an Outcome
// with a member `HomeEnd end` (Checked or NoHome), movable and made empty
// by Outcome{}. Each result is job(i)'s, or an empty one whose end is
// TimedOut or NotTried. `job` is copied to the threads, which may outlive
// the call.
template <typename Job>
auto RunWithLimit(size_t count, const std::vector<std::string>& groups, Job job, std::chrono::milliseconds limit)
    -> std::vector<std::invoke_result_t<Job&, size_t>> {
  using Outcome = std::invoke_result_t<Job&, size_t>;
  std::vector<Outcome> out(count);
  // Handed over only before RunEachWithLimit returns, so `out` is there.
  Outcome* slots = out.data();
  const std::vector<HomeEnd> ends = RunEachWithLimit(
      count, groups,
      [job = std::move(job), slots](size_t i) mutable -> std::function<HomeEnd()> {
        auto o = std::make_shared<Outcome>(job(i));
        return [o, slots, i] {
          slots[i] = std::move(*o);
          return slots[i].end;
        };
      },
      limit);
  for (size_t i = 0; i < count; ++i) {
    if (ends[i] != HomeEnd::TimedOut && ends[i] != HomeEnd::NotTried) continue;
    out[i] = Outcome{};
    out[i].end = ends[i];
  }
  return out;
}

// Whether RunEachWithLimit has given up on the job this thread runs for it
// (its limit passed; whatever it returns is dropped): a job that reads
// much asks between its steps and stops there, so that it burns no time
// past its limit. False on every other thread.
bool WalkGaveUp();

// The homes that were not read, one for each file system: `accounts` are
// every account listed, `tried` those of them that were given to
// RunEachWithLimit and `ends` what came of each. An account that was never
// tried (Account::unchecked) first, then those that did not answer, then
// those for which no thread could be started; `tool` names the program in
// the words of the last.
struct HomesNotRead {
  std::string group;
  const Account* first = nullptr;  // the first account found on it
  std::string why;
  bool unanswered = false;          // tried and not answered (or not tried for want of a thread)
  std::vector<std::string> others;  // the names of the other accounts on it
};
std::vector<HomesNotRead> NotRead(const std::vector<Account>& accounts, const std::vector<const Account*>& tried,
                                  const std::vector<HomeEnd>& ends, std::chrono::milliseconds limit,
                                  std::string_view tool);

// One line's words for `u`: its first account, `what` ("not checked"), why,
// and up to a few of the other accounts on the same file system.
std::string NotReadText(const HomesNotRead& u, std::string_view what);

// One registration of an account, and the browsers that read it (several
// on Windows, where browsers share keys): indexes into the browsers given
// to ReadAccountRegistrations, the first the one whose row found it.
struct FoundRegistration {
  AccountManifest manifest;
  std::vector<size_t> readers;
};
struct FoundRegistrations {
  std::vector<FoundRegistration> found;  // each read, in the order of the browsers
  std::vector<std::string> unread;       // why one could not be read, each once
};
// The per-user registrations of `a` for each of `browsers`
// (ReadAccountManifest). `pass_over(i, m)`, where given, is asked about each
// that browsers[i] has before it counts, and true leaves it out. False when
// `a` has no home here (HasHome).
bool ReadAccountRegistrations(const std::vector<const Browser*>& browsers, const Account& a,
                              const std::function<bool(size_t, const AccountManifest&)>& pass_over,
                              FoundRegistrations* out);

}  // namespace tolvane::browsers
