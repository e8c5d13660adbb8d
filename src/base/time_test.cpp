// Virtual and real time.
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvex {
namespace {

using namespace std::chrono_literals;

TEST(VirtualTime, FiresDueTimersInDeadlineOrderIncludingOnesScheduledWhileAdvancing) {
  VirtualTime time;
  const SteadyTime t0 = time.steady_now();
  std::vector<std::string> fired;
  std::vector<Duration> seen_at;
  time.call_at(t0 + 30ms, [&] { fired.push_back("c"); });
  time.call_at(t0 + 10ms, [&] {
    fired.push_back("a");
    seen_at.push_back(time.steady_now() - t0);
    // Scheduled relative to the callback's own "now"; still due within this advance.
    time.call_at(time.steady_now() + 5ms, [&] { fired.push_back("a+5"); });
    time.call_at(time.steady_now() + 500ms, [&] { fired.push_back("late"); });
  });
  time.call_at(t0 + 10ms, [&] { fired.push_back("b"); });  // tie: scheduling order
  const TimerId cancelled = time.call_at(t0 + 20ms, [&] { fired.push_back("cancelled"); });
  EXPECT_TRUE(time.cancel(cancelled));
  EXPECT_FALSE(time.cancel(cancelled));

  time.advance(40ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "a+5", "c"}));
  EXPECT_EQ(seen_at, std::vector<Duration>{10ms});
  EXPECT_EQ(time.steady_now() - t0, 40ms);
  EXPECT_EQ(time.pending(), 1u);

  const SystemTime before = time.system_now();
  time.advance(1s);
  EXPECT_EQ(fired.back(), "late");
  EXPECT_EQ(time.system_now() - before, 1s);
}

TEST(VirtualTime, PastDeadlineFiresOnTheNextAdvanceEvenOfZero) {
  VirtualTime time;
  int n = 0;
  time.call_at(time.steady_now() - 1s, [&] { ++n; });
  EXPECT_EQ(n, 0);
  time.advance(0ms);
  EXPECT_EQ(n, 1);
}

TEST(RealTime, FiresAndCancels) {
  auto time = make_real_time();
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  TimerId never = time->call_at(time->steady_now() + 1h, [] {});
  time->call_at(time->steady_now(), [&] {
    std::lock_guard lock(mu);
    fired = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return fired; }));
  EXPECT_TRUE(time->cancel(never));
}

}  // namespace
}  // namespace tarvex
