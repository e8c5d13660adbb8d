// Real time (a timer thread) and virtual time (moved by tests) behind one TimeSource.
#include "base/time.hpp"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tarvex {
// Named, not anonymous: VirtualTime::Impl, which has external linkage, holds one.
namespace time_detail {

// Timers ordered by deadline, ties in scheduling order (ids only grow).
class TimerQueue {
 public:
  TimerId add(SteadyTime deadline, std::function<void()> fire) {
    TimerId id = next_++;
    by_time_.emplace(Key{deadline, id}, std::move(fire));
    deadlines_.emplace(id, deadline);
    return id;
  }
  bool cancel(TimerId id) {
    auto it = deadlines_.find(id);
    if (it == deadlines_.end()) return false;
    by_time_.erase(Key{it->second, id});
    deadlines_.erase(it);
    return true;
  }
  bool empty() const { return by_time_.empty(); }
  std::size_t size() const { return by_time_.size(); }
  SteadyTime earliest() const { return by_time_.begin()->first.first; }
  std::function<void()> pop() {
    auto it = by_time_.begin();
    std::function<void()> fire = std::move(it->second);
    deadlines_.erase(it->first.second);
    by_time_.erase(it);
    return fire;
  }
  void clear() {
    by_time_.clear();
    deadlines_.clear();
  }

 private:
  using Key = std::pair<SteadyTime, TimerId>;
  std::map<Key, std::function<void()>> by_time_;
  std::unordered_map<TimerId, SteadyTime> deadlines_;
  TimerId next_ = 1;
};

}  // namespace time_detail

using time_detail::TimerQueue;

namespace {

void run_guarded(const std::function<void()>& fire) {
  try {
    fire();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvex: timer callback threw: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tarvex: timer callback threw\n");
  }
}

class RealTime final : public TimeSource {
 public:
  explicit RealTime(std::function<void()> on_thread_start)
      : thread_([this, start = std::move(on_thread_start)] {
          if (start) run_guarded(start);
          loop();
        }) {}
  ~RealTime() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      queue_.clear();
    }
    cv_.notify_all();
    // The last owner may drop us from inside a timer callback; that thread cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  TimerId call_at(SteadyTime deadline, std::function<void()> fire) override {
    TimerId id;
    bool wake;
    {
      std::lock_guard lock(mu_);
      wake = queue_.empty() || deadline < queue_.earliest();
      id = queue_.add(deadline, std::move(fire));
    }
    if (wake) cv_.notify_one();
    return id;
  }
  bool cancel(TimerId id) override {
    std::lock_guard lock(mu_);
    return queue_.cancel(id);
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      SteadyTime due = queue_.earliest();
      if (std::chrono::steady_clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      auto fire = queue_.pop();
      lock.unlock();
      run_guarded(fire);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  TimerQueue queue_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest exists
};

}  // namespace

std::shared_ptr<TimeSource> make_real_time(std::function<void()> on_thread_start) {
  return std::make_shared<RealTime>(std::move(on_thread_start));
}

struct VirtualTime::Impl {
  mutable std::mutex mu;
  SteadyTime now{};
  SteadyTime horizon{};
  SystemTime system_start;
  TimerQueue queue;
};

VirtualTime::VirtualTime(SystemTime system_start) : impl_(std::make_unique<Impl>()) {
  impl_->system_start = system_start;
  // Far from the epoch so code that subtracts durations from "now" never underflows.
  impl_->now = SteadyTime{std::chrono::hours(24 * 1000)};
  impl_->horizon = impl_->now;
}

VirtualTime::~VirtualTime() = default;

SteadyTime VirtualTime::steady_now() const {
  std::lock_guard lock(impl_->mu);
  return impl_->now;
}

SystemTime VirtualTime::system_now() const {
  std::lock_guard lock(impl_->mu);
  return impl_->system_start + std::chrono::duration_cast<SystemTime::duration>(
                                   impl_->now - SteadyTime{std::chrono::hours(24 * 1000)});
}

SteadyTime VirtualTime::steady_horizon() const {
  std::lock_guard lock(impl_->mu);
  return std::max(impl_->now, impl_->horizon);
}

TimerId VirtualTime::call_at(SteadyTime deadline, std::function<void()> fire) {
  std::lock_guard lock(impl_->mu);
  return impl_->queue.add(deadline, std::move(fire));
}

bool VirtualTime::cancel(TimerId id) {
  std::lock_guard lock(impl_->mu);
  return impl_->queue.cancel(id);
}

// The clock steps from deadline to deadline, so a callback sees "now" equal to its own deadline
// and what it schedules relative to now can still fall due within this advance.
void VirtualTime::advance(Duration by) {
  std::unique_lock lock(impl_->mu);
  if (by < Duration::zero()) by = Duration::zero();
  SteadyTime target = impl_->now + by;
  if (target > impl_->horizon) impl_->horizon = target;
  while (!impl_->queue.empty() && impl_->queue.earliest() <= target) {
    if (impl_->queue.earliest() > impl_->now) impl_->now = impl_->queue.earliest();
    auto fire = impl_->queue.pop();
    lock.unlock();
    run_guarded(fire);
    lock.lock();
  }
  if (target > impl_->now) impl_->now = target;
  impl_->horizon = impl_->now;
}

std::size_t VirtualTime::pending() const {
  std::lock_guard lock(impl_->mu);
  return impl_->queue.size();
}

std::string rfc3339_utc(SystemTime time) {
  using namespace std::chrono;
  // The civil calendar of <chrono>, not gmtime: the same on every system the base builds for.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const auto since_midnight = floor<nanoseconds>(time) - day;
  const hh_mm_ss clock{since_midnight};
  const long long nanos = clock.subseconds().count();
  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld", int(date.year()),
                    unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                    int(clock.minutes().count()), static_cast<long long>(clock.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    int digits = 9;
    long long value = nanos;
    if (nanos % 1'000'000 == 0) {
      digits = 3;
      value = nanos / 1'000'000;
    } else if (nanos % 1'000 == 0) {
      digits = 6;
      value = nanos / 1'000;
    }
    char frac[32];  // room for any long long, though the value has at most nine digits
    std::snprintf(frac, sizeof frac, ".%0*lld", digits, value);
    out += frac;
  }
  out += "+00:00";
  return out;
}

}  // namespace tarvex
