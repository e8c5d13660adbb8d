// The runtime's timers and pools, on virtual time.
#include "framework/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::framework {
namespace {

using namespace std::chrono_literals;

class RuntimeTest : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualTime> time_ = std::make_shared<VirtualTime>();
  Runtime rt_{time_, 4, 2};
};

TEST_F(RuntimeTest, AfterRunsOnceItsDelayPassedAndCanBeCancelled) {
  std::atomic<int> ran{0}, cancelled_ran{0};
  rt_.after(100ms, [&] { ++ran; });
  TimerHandle h = rt_.after(100ms, [&] { ++cancelled_ran; });
  h.cancel();
  time_->advance(99ms);
  rt_.wait_idle();
  EXPECT_EQ(ran.load(), 0);
  time_->advance(1ms);
  rt_.wait_idle();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(cancelled_ran.load(), 0);
  EXPECT_TRUE(h.cancelled());
}

TEST_F(RuntimeTest, EveryTicksAtOnceThenEachPeriod) {
  std::atomic<int> ticks{0};
  TimerHandle h = rt_.every(1s, [&] { ++ticks; });
  rt_.wait_idle();
  EXPECT_EQ(ticks.load(), 1);  // first tick immediate
  for (int i = 0; i < 3; ++i) {
    time_->advance(1s);
    rt_.wait_idle();
  }
  EXPECT_EQ(ticks.load(), 4);
  h.cancel();
  time_->advance(5s);
  rt_.wait_idle();
  EXPECT_EQ(ticks.load(), 4);
}

TEST_F(RuntimeTest, MissedTicksBurstRunsThemAllSkipDropsThem) {
  std::atomic<int> burst{0}, skip{0};
  std::mutex mu;
  std::vector<Duration> skip_times;
  const SteadyTime t0 = time_->steady_now();
  rt_.every(
      1s, [&] { ++burst; }, MissedTicks::Burst);
  rt_.every(
      1s,
      [&] {
        ++skip;
        std::lock_guard lock(mu);
        skip_times.push_back(time_->steady_now() - t0);
      },
      MissedTicks::Skip);
  rt_.wait_idle();

  time_->advance(5s);  // a jump over five periods
  rt_.wait_idle();
  EXPECT_EQ(burst.load(), 6);
  EXPECT_EQ(skip.load(), 2);

  // Skip keeps to the original grid: the next tick is at 6 s, not 1 s after the late one.
  time_->advance(999ms);
  rt_.wait_idle();
  EXPECT_EQ(skip.load(), 2);
  time_->advance(1ms);
  rt_.wait_idle();
  EXPECT_EQ(skip.load(), 3);
  EXPECT_EQ(burst.load(), 7);
}

TEST_F(RuntimeTest, TicksOfOneIntervalNeverOverlap) {
  std::atomic<int> inside{0}, overlap{0}, ticks{0};
  rt_.every(
      10ms,
      [&] {
        if (inside.fetch_add(1) != 0) ++overlap;
        std::this_thread::yield();  // give another worker the chance to overlap
        inside.fetch_sub(1);
        ++ticks;
      },
      MissedTicks::Burst);
  time_->advance(200ms);
  rt_.wait_idle();
  EXPECT_EQ(ticks.load(), 21);
  EXPECT_EQ(overlap.load(), 0);
}

TEST_F(RuntimeTest, WaitIdleCoversTasksTheySpawnAndBlockingWork) {
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i)
    rt_.spawn([&] {
      rt_.spawn_blocking([&] { ++done; });
      rt_.spawn([&] { ++done; });
    });
  rt_.wait_idle();
  EXPECT_EQ(done.load(), 100);
}

// Posts must wake the workers: a missed wake would leave a task queued forever, too few wakes would
// keep tasks that need each other from running side by side.
TEST(RuntimeWakes, EveryWorkerWakesForTasksThatNeedEachOtherAndNoTaskIsLeftQueued) {
  constexpr int kWorkers = 4;
  Runtime rt(std::make_shared<VirtualTime>(), kWorkers, 1);
  for (int round = 0; round < 50; ++round) {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    bool all_met = true;
    for (int i = 0; i < kWorkers; ++i)
      rt.spawn([&] {
        std::unique_lock lock(mu);
        ++arrived;
        cv.notify_all();
        // Only a hang guard: every worker must be running this at once for it to pass.
        if (!cv.wait_for(lock, 10s, [&] { return arrived >= kWorkers; })) all_met = false;
      });
    rt.wait_idle();
    ASSERT_TRUE(all_met) << "round " << round;
  }
  // Bursts from several threads while the workers come and go.
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        rt.spawn([&] { ++ran; });
        if (i % 97 == 0) std::this_thread::yield();
      }
    });
  for (auto& p : posters) p.join();
  rt.wait_idle();
  EXPECT_EQ(ran.load(), 8000);
  // One at a time, each after the workers went back to sleep.
  for (int i = 0; i < 200; ++i) {
    rt.spawn([&] { ++ran; });
    rt.wait_idle();
  }
  EXPECT_EQ(ran.load(), 8200);
}

TEST_F(RuntimeTest, ShutdownIsIdempotentDropsTimersAndRefusesWork) {
  std::atomic<int> ran{0};
  rt_.after(1s, [&] { ++ran; });
  rt_.every(1s, [&] { ++ran; });
  rt_.wait_idle();
  EXPECT_EQ(ran.load(), 1);
  rt_.shutdown();
  rt_.shutdown();
  EXPECT_EQ(time_->pending(), 0u);
  rt_.spawn([&] { ++ran; });
  time_->advance(10s);
  rt_.wait_idle();
  EXPECT_EQ(ran.load(), 1);
}

TEST(RuntimeRealTime, AfterFiresOnTheRealClock) {
  Runtime rt(make_real_time(), 2, 1);
  std::atomic<bool> ran{false};
  rt.after(1ms, [&] { ran = true; });
  // wait_idle also waits for a real timer that is due; this one is due within a millisecond.
  while (!ran.load()) rt.wait_idle();
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace tarvex::framework
