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

// Where a timer's work runs decides which threads a firing wakes.
TEST_F(RuntimeTest, TimerTicksRunWhereTheyFireAfterAFirstTickOffTheCallersThread) {
  std::mutex mu;
  std::vector<std::thread::id> ran_on;
  auto tick = [&] {
    std::lock_guard lock(mu);
    ran_on.push_back(std::this_thread::get_id());
  };
  TimerHandle every = rt_.every(100ms, tick, MissedTicks::Burst, RunsOn::Timer);
  rt_.after(50ms, tick, RunsOn::Timer);
  rt_.wait_idle();
  time_->advance(250ms);  // ticks at 100 and 200 ms, the one-shot at 50 ms
  rt_.wait_idle();
  every.cancel();
  time_->advance(1s);
  rt_.wait_idle();
  std::lock_guard lock(mu);
  ASSERT_EQ(ran_on.size(), 4u);
  EXPECT_NE(ran_on[0], std::this_thread::get_id());  // the first tick, on a worker
  for (std::size_t i = 1; i < ran_on.size(); ++i)
    EXPECT_EQ(ran_on[i], std::this_thread::get_id()) << i;  // the thread that advances the time
}

TEST_F(RuntimeTest, BlockingTicksNeedNoWorker) {
  // Every worker is held until the blocking interval has ticked twice.
  std::mutex mu;
  std::condition_variable cv;
  int ticks = 0, held = 0;
  for (int i = 0; i < 4; ++i)
    rt_.spawn([&] {
      std::unique_lock lock(mu);
      ++held;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return ticks >= 2; });  // only a hang guard
    });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return held == 4; }));
  }
  rt_.every(
      1s,
      [&] {
        std::lock_guard lock(mu);
        ++ticks;
        cv.notify_all();
      },
      MissedTicks::Burst, RunsOn::Blocking);
  time_->advance(1s);
  rt_.wait_idle();
  std::lock_guard lock(mu);
  EXPECT_EQ(ticks, 2);
}

// An executor standing for the main loop: it queues what it is handed until the test runs it.
struct QueueExecutor {
  std::mutex mu;
  std::vector<std::function<void()>> jobs;
  Executor executor() {
    return [this](std::function<void()> job) {
      std::lock_guard lock(mu);
      jobs.push_back(std::move(job));
    };
  }
  std::size_t size() {
    std::lock_guard lock(mu);
    return jobs.size();
  }
  void run_all() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mu);
      now.swap(jobs);
    }
    for (auto& job : now) job();
  }
  void drop_all() {
    std::lock_guard lock(mu);
    jobs.clear();
  }
};

TEST_F(RuntimeTest, ExecutorTicksGoStraightToItOneAtATimeWithTheMissedOnesInTheirRun) {
  QueueExecutor loop;
  std::atomic<int> ticks{0}, once{0};
  rt_.every(
      100ms, [&] { ++ticks; }, MissedTicks::Burst, loop.executor());
  rt_.after(
      100ms, [&] { ++once; }, loop.executor());
  EXPECT_EQ(loop.size(), 1u);  // the first tick, handed over at once
  time_->advance(300ms);
  // Three more ticks fell due while the first waited: they join its run instead of queueing.
  EXPECT_EQ(loop.size(), 2u);
  loop.run_all();
  EXPECT_EQ(ticks.load(), 4);
  EXPECT_EQ(once.load(), 1);
  time_->advance(100ms);
  loop.run_all();
  EXPECT_EQ(ticks.load(), 5);
}

TEST_F(RuntimeTest, WaitIdleCountsHandedOffWorkUntilItRanOrWasDropped) {
  QueueExecutor loop;
  std::atomic<bool> ran{false};
  rt_.after(
      10ms, [&] { ran = true; }, loop.executor());
  time_->advance(10ms);
  ASSERT_EQ(loop.size(), 1u);
  std::atomic<bool> ran_when_idle{false};
  std::thread waiter([&] {
    rt_.wait_idle();
    ran_when_idle = ran.load();
  });
  loop.run_all();
  waiter.join();
  EXPECT_TRUE(ran_when_idle.load());

  rt_.post_to(loop.executor(), [&] { ran = false; });
  loop.drop_all();
  rt_.wait_idle();  // a dropped job no longer counts
  EXPECT_TRUE(ran.load());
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
