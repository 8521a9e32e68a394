// The limit every home is given: a job that does not return in time is
// left behind, and the others of its group are not started.
#include "internal/diagnosis/accounts.h"

#include "cmd/admin/output.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvane::admin {
using diagnosis::AccountOutcome;
using diagnosis::RunWithLimit;
namespace {

using End = AccountOutcome::End;

// A gate that jobs wait at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  size_t entered = 0;
  void Wait() {
    std::unique_lock<std::mutex> lock(mu);
    ++entered;
    cv.wait(lock, [this] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
};

AccountOutcome Checked(const std::string& what) {
  AccountOutcome o;
  o.end = End::Checked;
  o.lines.emplace_back(Mark::Ok, "accounts", what);
  return o;
}

TEST(RunWithLimit, EachJobEndsAndNoneIsWaitedOnPastItsLimit) {
  // The jobs of "/" never return on their own, as on a file system that
  // does not answer; the others do at once.
  const std::vector<std::string> groups = {"/", "/", "/srv", "/", "/", "/", "/home", "/", "/srv"};
  auto gate = std::make_shared<Gate>();
  const std::vector<AccountOutcome> out = RunWithLimit(
      groups.size(), groups,
      [gate, groups](size_t i) {
        if (groups[i] == "/") gate->Wait();
        return Checked("job " + std::to_string(i));
      },
      std::chrono::milliseconds(300));
  ASSERT_EQ(out.size(), groups.size());
  size_t timed_out = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    SCOPED_TRACE(i);
    if (groups[i] != "/") {
      EXPECT_EQ(out[i].end, End::Checked);
      ASSERT_EQ(out[i].lines.size(), 1u);
      EXPECT_EQ(out[i].lines[0].detail, "job " + std::to_string(i));
      continue;
    }
    EXPECT_TRUE(out[i].end == End::TimedOut || out[i].end == End::NotTried);
    EXPECT_TRUE(out[i].lines.empty());
    if (out[i].end == End::TimedOut) ++timed_out;
  }
  EXPECT_GE(timed_out, 1u);
  {
    // Returned with every job of "/" still waiting, and none started once
    // one of them had been given up.
    std::lock_guard<std::mutex> lock(gate->mu);
    EXPECT_FALSE(gate->open);
    EXPECT_EQ(gate->entered, timed_out);
  }
  // What was left behind returns now, and nothing takes its answer.
  gate->Open();
}

// A job past its limit is told so (browsers::WalkGaveUp) and stops its
// work, rather than burning on until the process ends.
TEST(RunWithLimit, AJobPastItsLimitIsToldToStop) {
  struct Stopped {
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
  };
  auto s = std::make_shared<Stopped>();
  const std::vector<AccountOutcome> out = RunWithLimit(
      1, {"/"},
      [s](size_t) {
        while (!browsers::WalkGaveUp()) std::this_thread::yield();
        std::lock_guard<std::mutex> lock(s->mu);
        s->stopped = true;
        s->cv.notify_all();
        return Checked("never taken");
      },
      std::chrono::milliseconds(100));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].end, End::TimedOut);
  EXPECT_FALSE(browsers::WalkGaveUp()) << "only the walk's threads are told";
  std::unique_lock<std::mutex> lock(s->mu);
  EXPECT_TRUE(s->cv.wait_for(lock, std::chrono::seconds(60), [&s] { return s->stopped; }))
      << "the job went on past its limit";
}

TEST(RunWithLimit, NothingToRun) {
  EXPECT_TRUE(RunWithLimit(0, {}, [](size_t) { return AccountOutcome{}; }, std::chrono::milliseconds(1)).empty());
}

}  // namespace
}  // namespace tolvane::admin
