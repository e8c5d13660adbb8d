// The async runtime: two thread pools and timers that go through the injectable time source.
#include "framework/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/log.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::framework {
namespace {

constexpr std::string_view kLog = "tarvex::framework::runtime";

void run_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log_error(kLog, std::string("runtime task threw: ") + e.what());
  } catch (...) {
    log_error(kLog, "runtime task threw");
  }
}

}  // namespace

struct Runtime::Target {
  RunsOn where = RunsOn::Workers;
  Executor post;  // when set, the job goes through it instead
};

struct Runtime::Impl : std::enable_shared_from_this<Runtime::Impl> {
  // One per pool thread, for as long as the pool: a post may still notify a sleeper whose
  // thread has meanwhile ended.
  struct Sleeper {
    std::condition_variable cv;
    bool woken = false;  // under mu
  };
  // A post wakes the idle thread that went to sleep last, as its CPU is the likeliest still
  // awake and its cache warm (waking one asleep longer costs a paced call tens of microseconds
  // here), and takes it off `idle`: a burst of posts costs one wake-up per idle thread at most,
  // and work posted while the threads are busy costs none.
  struct Pool {
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    std::deque<Sleeper> sleepers;  // one per thread
    std::vector<Sleeper*> idle;    // asleep and not yet woken, the latest last
  };
  // The ticks of one interval run one after another, never in parallel.
  struct Interval {
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::function<void()> tick;
    Duration period;
    MissedTicks missed;
    Target target;
    std::mutex mu;
    std::size_t pending = 0;
    bool running = false;
  };

  std::shared_ptr<TimeSource> time;
  bool virtual_time = false;
  std::mutex mu;
  std::condition_variable idle_cv;
  std::size_t outstanding = 0;  // queued or running jobs of both pools
  std::size_t firing = 0;       // timer callbacks between leaving `timers` and posting their job
  bool accepting = true;
  bool stopping = false;
  Pool workers;
  Pool blocking;
  struct Pending {
    SteadyTime deadline;
    TimerId id = 0;
  };
  std::uint64_t next_timer_key = 1;
  std::unordered_map<std::uint64_t, Pending> timers;

  void start(Pool& pool, unsigned count, const char* name) {
    for (unsigned i = 0; i < std::max(1u, count); ++i) {
      Sleeper& sleeper = pool.sleepers.emplace_back();
      // Each thread keeps the runtime alive, so one that shuts it down from a task ends safely.
      pool.threads.emplace_back([self = shared_from_this(), &pool, &sleeper, name] {
        platform::name_this_thread(name);
        self->work(pool, sleeper);
      });
    }
  }

  void work(Pool& pool, Sleeper& self) {
    std::unique_lock lock(mu);
    for (;;) {
      while (pool.queue.empty() && !stopping) {
        self.woken = false;
        pool.idle.push_back(&self);
        self.cv.wait(lock, [&] { return self.woken; });
      }
      if (pool.queue.empty()) return;  // stopping and drained
      auto job = std::move(pool.queue.front());
      pool.queue.pop_front();
      lock.unlock();
      run_task(job);
      job = nullptr;  // release captures before counting the job done
      lock.lock();
      if (--outstanding == 0) idle_cv.notify_all();
    }
  }

  bool post(Pool& pool, std::function<void()> job) {
    Sleeper* wake = nullptr;
    {
      std::lock_guard lock(mu);
      if (!accepting) return false;
      ++outstanding;
      pool.queue.push_back(std::move(job));
      if (!pool.idle.empty()) {
        wake = pool.idle.back();
        pool.idle.pop_back();
        wake->woken = true;
      }
    }
    if (wake) wake->cv.notify_one();
    return true;
  }

  // Under mu; the sleepers to notify once it is released.
  std::vector<Sleeper*> take_all_idle(Pool& pool) {
    for (Sleeper* s : pool.idle) s->woken = true;
    return std::exchange(pool.idle, {});
  }

  // Runs `fire` on the time source's context at `deadline`, unless the runtime shut down first.
  void schedule(SteadyTime deadline, std::function<void()> fire) {
    std::uint64_t key;
    {
      std::lock_guard lock(mu);
      if (!accepting) return;
      key = next_timer_key++;
      timers.emplace(key, Pending{deadline, 0});
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    TimerId id = time->call_at(deadline, [weak, key, fire = std::move(fire)] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mu);
        if (self->timers.erase(key) == 0) return;  // dropped by shutdown
        ++self->firing;
      }
      fire();
      std::lock_guard lock(self->mu);
      if (--self->firing == 0 && self->outstanding == 0) self->idle_cv.notify_all();
    });
    std::lock_guard lock(mu);
    if (auto it = timers.find(key); it != timers.end()) it->second.id = id;
  }

  void job_done() {
    std::lock_guard lock(mu);
    if (--outstanding == 0) idle_cv.notify_all();
  }

  // Counts a handed-off job as outstanding until it ran or its executor dropped it.
  struct HandedOff {
    explicit HandedOff(std::weak_ptr<Impl> owner) : impl(std::move(owner)) {}
    HandedOff(const HandedOff&) = delete;
    HandedOff& operator=(const HandedOff&) = delete;
    std::weak_ptr<Impl> impl;
    ~HandedOff() {
      if (auto self = impl.lock()) self->job_done();
    }
  };

  bool hand_off(const Executor& to, std::function<void()> job) {
    {
      std::lock_guard lock(mu);
      if (!accepting) return false;
      ++outstanding;
    }
    auto token = std::make_shared<HandedOff>(weak_from_this());
    to([job = std::move(job), token]() mutable {
      run_task(job);
      job = nullptr;  // release captures before the token counts the job done
    });
    return true;
  }

  // Work due at once never runs on the caller's thread, which may hold locks the work takes.
  static Target off_caller(Target target) {
    if (!target.post && target.where == RunsOn::Timer) target.where = RunsOn::Workers;
    return target;
  }

  bool run_on(const Target& target, std::function<void()> job) {
    if (target.post) return hand_off(target.post, std::move(job));
    switch (target.where) {
      case RunsOn::Blocking:
        return post(blocking, std::move(job));
      case RunsOn::Timer:
        run_task(job);  // inside the timer callback, which wait_idle already counts
        return true;
      case RunsOn::Workers:
        break;
    }
    return post(workers, std::move(job));
  }

  void enqueue_tick(const std::shared_ptr<Interval>& iv, const Target& target) {
    {
      std::lock_guard lock(iv->mu);
      // Skip never lets ticks pile up behind a slow one.
      if (iv->missed == MissedTicks::Skip && iv->pending > 0) return;
      ++iv->pending;
      if (iv->running) return;
      iv->running = true;
    }
    bool posted = run_on(target, [iv] {
      for (;;) {
        {
          std::lock_guard lock(iv->mu);
          if (iv->pending == 0) {
            iv->running = false;
            return;
          }
          --iv->pending;
        }
        if (!iv->cancelled->load()) run_task(iv->tick);
      }
    });
    if (!posted) {
      std::lock_guard lock(iv->mu);
      iv->running = false;
      iv->pending = 0;
    }
  }

  void arm(const std::shared_ptr<Interval>& iv, SteadyTime deadline) {
    std::weak_ptr<Impl> weak = weak_from_this();
    schedule(deadline, [weak, iv, deadline] {
      auto self = weak.lock();
      if (!self || iv->cancelled->load()) return;
      self->enqueue_tick(iv, iv->target);
      SteadyTime next = deadline + iv->period;
      if (iv->missed == MissedTicks::Skip) {
        // The clock jumped past later ticks: drop them and keep to the original grid.
        SteadyTime horizon = self->time->steady_horizon();
        if (horizon >= next) next = deadline + iv->period * ((horizon - deadline) / iv->period + 1);
      }
      self->arm(iv, next);
    });
  }

  bool due_timer_locked() const {
    if (virtual_time || timers.empty()) return false;  // virtual timers fire only on advance
    SteadyTime now = time->steady_now();
    for (const auto& [key, p] : timers)
      if (p.deadline <= now) return true;
    return false;
  }
};

Runtime::Runtime(std::shared_ptr<TimeSource> time, unsigned workers, unsigned blocking_threads)
    : impl_(std::make_shared<Impl>()) {
  impl_->time = std::move(time);
  impl_->virtual_time = dynamic_cast<VirtualTime*>(impl_->time.get()) != nullptr;
  impl_->start(impl_->workers, workers, "rt-worker");
  impl_->start(impl_->blocking, blocking_threads, "rt-blocking");
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(std::function<void()> task) {
  impl_->post(impl_->workers, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> work) {
  impl_->post(impl_->blocking, std::move(work));
}

void Runtime::post_to(const Executor& post, std::function<void()> job) {
  impl_->hand_off(post, std::move(job));
}

TimerHandle Runtime::after(Duration delay, std::function<void()> task, RunsOn where) {
  return after_on(delay, std::move(task), Target{where, {}});
}

TimerHandle Runtime::after(Duration delay, std::function<void()> task, Executor post) {
  return after_on(delay, std::move(task), Target{RunsOn::Workers, std::move(post)});
}

TimerHandle Runtime::every(Duration period, std::function<void()> tick, MissedTicks missed,
                           RunsOn where) {
  return every_on(period, std::move(tick), missed, Target{where, {}});
}

TimerHandle Runtime::every(Duration period, std::function<void()> tick, MissedTicks missed,
                           Executor post) {
  return every_on(period, std::move(tick), missed, Target{RunsOn::Workers, std::move(post)});
}

TimerHandle Runtime::after_on(Duration delay, std::function<void()> task, Target target) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto guarded = [cancelled, task = std::move(task)] {
    if (!cancelled->load()) task();
  };
  if (delay <= Duration::zero()) {
    impl_->run_on(Impl::off_caller(std::move(target)), std::move(guarded));
  } else {
    std::weak_ptr<Impl> weak = impl_;
    impl_->schedule(impl_->time->steady_now() + delay,
                    [weak, cancelled, target = std::move(target), guarded = std::move(guarded)] {
                      auto self = weak.lock();
                      if (self && !cancelled->load()) self->run_on(target, guarded);
                    });
  }
  return TimerHandle(cancelled);
}

TimerHandle Runtime::every_on(Duration period, std::function<void()> tick, MissedTicks missed,
                              Target target) {
  auto iv = std::make_shared<Impl::Interval>();
  iv->cancelled = std::make_shared<std::atomic<bool>>(false);
  iv->tick = std::move(tick);
  // A zero period would spin; a millisecond is the finest interval anything here needs.
  iv->period = std::max<Duration>(period, std::chrono::milliseconds(1));
  iv->missed = missed;
  iv->target = std::move(target);
  SteadyTime start = impl_->time->steady_now();
  impl_->enqueue_tick(iv, Impl::off_caller(iv->target));
  impl_->arm(iv, start + iv->period);
  return TimerHandle(iv->cancelled);
}

TimeSource& Runtime::time() const {
  return *impl_->time;
}

std::shared_ptr<TimeSource> Runtime::time_ptr() const {
  return impl_->time;
}

// Called from a task of this runtime it would wait for itself: only call it from outside.
void Runtime::wait_idle() {
  std::unique_lock lock(impl_->mu);
  for (;;) {
    if (impl_->outstanding == 0 && impl_->firing == 0 && !impl_->due_timer_locked()) return;
    // Woken when the last job ends, or when a due timer that the timer thread has not fired yet
    // fires (it notifies once it has posted its job).
    impl_->idle_cv.wait(lock);
  }
}

void Runtime::shutdown() {
  std::vector<TimerId> timer_ids;
  std::vector<Impl::Sleeper*> asleep;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->accepting = false;
    impl_->stopping = true;
    for (auto& [key, p] : impl_->timers)
      if (p.id) timer_ids.push_back(p.id);
    impl_->timers.clear();
    asleep = impl_->take_all_idle(impl_->workers);
    for (auto* s : impl_->take_all_idle(impl_->blocking)) asleep.push_back(s);
  }
  for (TimerId id : timer_ids) impl_->time->cancel(id);
  for (auto* s : asleep) s->cv.notify_one();
  // Queued jobs still run (they may hold answers owed to pages); a pool thread that ends up
  // shutting the runtime down is detached rather than joined by itself.
  for (auto* pool : {&impl_->workers, &impl_->blocking}) {
    for (auto& t : pool->threads) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else if (t.joinable())
        t.join();
    }
  }
}

}  // namespace tarvex::framework
