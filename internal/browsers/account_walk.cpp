#include "internal/browsers/account_walk.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvane::browsers {
namespace {

// Threads that read homes at once: enough that a slow file system does not
// hold up the others, few enough to stay small.
constexpr size_t kReaders = 4;

// The flag of the reader whose thread this is: set once it is given up on.
thread_local const std::atomic<bool>* given_up = nullptr;

}  // namespace

bool WalkGaveUp() { return given_up != nullptr && given_up->load(std::memory_order_relaxed); }

std::vector<HomeEnd> RunEachWithLimit(size_t count, const std::vector<std::string>& groups,
                                      std::function<std::function<HomeEnd()>(size_t)> job,
                                      std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  struct Reader {
    bool busy = false;       // on `item` since `started`
    bool abandoned = false;  // given up on: whatever it returns is dropped
    bool gone = false;       // done, or never started
    size_t item = 0;
    Clock::time_point started{};
    // Set with `abandoned`, for the job to see (WalkGaveUp) without the lock.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  };
  // Shared with the threads, which may outlive this call.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> groups;
    std::function<std::function<HomeEnd()>(size_t)> job;
    std::vector<HomeEnd> out;
    std::vector<Reader> readers;
    std::set<std::string> silent;  // groups that did not answer
    size_t next = 0, left = 0;
  };
  if (count == 0) return {};
  auto s = std::make_shared<State>();
  s->groups = groups;
  s->job = std::move(job);
  s->out.assign(count, HomeEnd::NotTried);
  s->left = count;
  auto end = [](State& st, size_t i, HomeEnd e) {
    st.out[i] = e;
    --st.left;
  };
  // Called with the lock held; the new reader starts once it is let go.
  auto start = [s, end]() {
    const size_t id = s->readers.size();
    s->readers.push_back(Reader{});
    try {
      std::thread([s, end, id, stop = s->readers.back().stop] {
        given_up = stop.get();
        std::unique_lock<std::mutex> lock(s->mu);
        for (;;) {
          if (s->readers[id].abandoned) return;
          while (s->next < s->groups.size() && s->silent.count(s->groups[s->next]) != 0) {
            end(*s, s->next++, HomeEnd::NotTried);
          }
          if (s->next >= s->groups.size()) {
            s->readers[id].busy = false;
            s->readers[id].gone = true;
            s->cv.notify_all();
            return;
          }
          const size_t i = s->next++;
          s->readers[id] = Reader{true, false, false, i, Clock::now(), stop};
          s->cv.notify_all();  // its limit starts now
          lock.unlock();
          const std::function<HomeEnd()> hand_over = s->job(i);
          lock.lock();
          if (s->readers[id].abandoned) return;
          end(*s, i, hand_over ? hand_over() : HomeEnd::Checked);
          s->readers[id].busy = false;
          s->cv.notify_all();
        }
      }).detach();
    } catch (const std::system_error&) {
      s->readers[id].gone = true;
    }
  };
  std::unique_lock<std::mutex> lock(s->mu);
  for (size_t n = 0; n < std::min(kReaders, count); ++n) start();
  while (s->left > 0) {
    std::optional<Clock::time_point> first;
    bool any = false;
    for (const Reader& r : s->readers) {
      any = any || (!r.gone && !r.abandoned);
      if (r.busy && !r.abandoned && (!first || r.started < *first)) first = r.started;
    }
    if (!any) {
      // No thread to read with: what is left is not tried.
      while (s->next < count) end(*s, s->next++, HomeEnd::NotTried);
      break;
    }
    if (first) s->cv.wait_until(lock, *first + limit);
    else s->cv.wait(lock);
    const Clock::time_point now = Clock::now();
    for (size_t id = 0; id < s->readers.size(); ++id) {
      Reader& r = s->readers[id];
      if (!r.busy || r.abandoned || now - r.started < limit) continue;
      // Left to its file system; another reader takes over the rest.
      r.abandoned = true;
      r.stop->store(true, std::memory_order_relaxed);
      s->silent.insert(s->groups[r.item]);
      end(*s, r.item, HomeEnd::TimedOut);
      start();
    }
  }
  return s->out;
}

std::vector<HomesNotRead> NotRead(const std::vector<Account>& accounts, const std::vector<const Account*>& tried,
                                  const std::vector<HomeEnd>& ends, std::chrono::milliseconds limit,
                                  std::string_view tool) {
  std::vector<HomesNotRead> out;
  auto note = [&out](const Account& a, const std::string& why, bool unanswered) {
    auto same = std::find_if(out.begin(), out.end(), [&a](const HomesNotRead& n) { return n.group == a.group; });
    if (same == out.end()) out.push_back({a.group, &a, why, unanswered, {}});
    else same->others.push_back(a.name);
  };
  for (const Account& a : accounts) {
    if (!a.unchecked.empty()) note(a, a.unchecked, false);
  }
  const std::string slow = " did not answer within " + std::to_string(limit.count()) + " ms";
  for (size_t k = 0; k < ends.size() && k < tried.size(); ++k) {
    const Account& a = *tried[k];
    if (ends[k] == HomeEnd::TimedOut) {
      note(a, "its home " + a.home + slow + " (is the file system on " + a.group + " down?)", true);
    }
  }
  for (size_t k = 0; k < ends.size() && k < tried.size(); ++k) {
    if (ends[k] == HomeEnd::NotTried) {
      note(*tried[k], std::string(tool) + " could not start a thread to read its home", true);
    }
  }
  return out;
}

std::string NotReadText(const HomesNotRead& u, std::string_view what) {
  std::string text = u.first->name + ": " + std::string(what) + ": " + u.why;
  if (u.others.empty()) return text;
  constexpr size_t kShown = 5;
  std::string some;
  for (size_t i = 0; i < u.others.size() && i < kShown; ++i) some += (i == 0 ? "" : ", ") + u.others[i];
  if (u.others.size() > kShown) some += " and " + std::to_string(u.others.size() - kShown) + " more";
  return text + (u.unanswered ? "; nor were the homes on it of " + some : " (nor the homes on it of " + some + ")");
}

bool ReadAccountRegistrations(const std::vector<const Browser*>& browsers, const Account& a,
                              const std::function<bool(size_t, const AccountManifest&)>& pass_over,
                              FoundRegistrations* out) {
  *out = FoundRegistrations{};
  if (!HasHome(a)) return false;
  for (size_t i = 0; i < browsers.size(); ++i) {
    AccountManifest m;
    if (!ReadAccountManifest(*browsers[i], a, &m)) continue;
    if (pass_over && pass_over(i, m)) continue;
    if (!m.unread.empty()) {
      // Once each: browsers share directories above their own (~/.config).
      if (std::find(out->unread.begin(), out->unread.end(), m.unread) == out->unread.end()) {
        out->unread.push_back(m.unread);
      }
      continue;
    }
    auto same = std::find_if(out->found.begin(), out->found.end(), [&m](const FoundRegistration& f) {
      return f.manifest.registration.where == m.registration.where;
    });
    if (same != out->found.end()) {
      same->readers.push_back(i);
    } else {
      out->found.push_back({std::move(m), {i}});
    }
  }
  return true;
}

}  // namespace tolvane::browsers
