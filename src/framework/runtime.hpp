// The shared async runtime: a worker pool for tasks, a separate pool for blocking work, and
// timers on the injectable time source.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/time.hpp"

namespace tarvex::framework {

// Cancels a timer when asked; dropping the handle leaves the timer running.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled)
      : cancelled_(std::move(cancelled)) {}
  void cancel() const {
    if (cancelled_) cancelled_->store(true);
  }
  bool cancelled() const { return cancelled_ && cancelled_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

enum class MissedTicks { Burst, Skip };

// Where a timer's work runs. Blocking skips the hop through a worker for work that may block.
// Timer runs it where the timer fires (the time source's thread, or the thread advancing virtual
// time), so a firing wakes no other thread: only for work that is tiny and never blocks, since
// every other timer waits behind it.
enum class RunsOn { Workers, Blocking, Timer };

// Hands a job to a thread outside the runtime (the main loop). It may run the job at once or
// drop it unrun.
using Executor = std::function<void(std::function<void()>)>;

// All methods are thread-safe and never block, except `wait_idle` and `shutdown`.
class Runtime {
 public:
  Runtime(std::shared_ptr<TimeSource> time, unsigned workers = 4, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> work);
  // Runs `job` through `post`, counted by `wait_idle` until it ran or `post` dropped it.
  void post_to(const Executor& post, std::function<void()> job);
  // `task` runs on the worker pool (or where `where` or `post` says) once `delay` has passed on
  // the time source; with no delay it is posted at once, to the workers for RunsOn::Timer.
  TimerHandle after(Duration delay, std::function<void()> task, RunsOn where = RunsOn::Workers);
  TimerHandle after(Duration delay, std::function<void()> task, Executor post);
  // First tick at once, then every `period` (at least 1 ms). With Skip, ticks missed while the
  // time source jumped ahead are dropped; with Burst they all run. Ticks of one interval run one
  // at a time, never in parallel. The first tick of a RunsOn::Timer interval runs on the
  // workers, not on the caller's thread.
  TimerHandle every(Duration period, std::function<void()> tick,
                    MissedTicks missed = MissedTicks::Burst, RunsOn where = RunsOn::Workers);
  TimerHandle every(Duration period, std::function<void()> tick, MissedTicks missed, Executor post);

  TimeSource& time() const;
  std::shared_ptr<TimeSource> time_ptr() const;
  // Blocks until no task, blocking work, handed-off job or due timer callback is queued or
  // running (a job handed to the main loop counts: never call it on the main thread). Call it from
  // outside the runtime (from one of its tasks it would wait for itself). Under VirtualTime a
  // timer is due only once `advance` reached it.
  void wait_idle();
  // Stops accepting work, drops pending timers and joins both pools. Idempotent.
  void shutdown();

 private:
  struct Impl;
  struct Target;
  TimerHandle after_on(Duration delay, std::function<void()> task, Target target);
  TimerHandle every_on(Duration period, std::function<void()> tick, MissedTicks missed,
                       Target target);
  std::shared_ptr<Impl> impl_;  // shared: timer callbacks hold it weakly
};

}  // namespace tarvex::framework
