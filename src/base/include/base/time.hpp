// Time for the whole program: the steady and system clocks and one-shot timers, injectable so
// tests run on virtual time and never sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvex {

using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using TimerId = std::uint64_t;

// Thread-safe. `call_at` runs `fire` on the time source's own context (the timer thread for real
// time, the thread calling `advance` for virtual time), so `fire` must be short: it normally only
// posts work elsewhere.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual SteadyTime steady_now() const = 0;
  virtual SystemTime system_now() const = 0;
  virtual TimerId call_at(SteadyTime deadline, std::function<void()> fire) = 0;
  // True when the timer was still pending and will now never fire.
  virtual bool cancel(TimerId id) = 0;
  // Where time is heading: while VirtualTime::advance runs, the end of that advance; otherwise
  // now. Lets interval timers tell a jump of the clock from a steady pace.
  virtual SteadyTime steady_horizon() const { return steady_now(); }
};

// `on_thread_start` runs first on the new timer thread (to name it, say).
std::shared_ptr<TimeSource> make_real_time(std::function<void()> on_thread_start = {});

// UTC in RFC 3339 with "+00:00", as the store files and meeting records write it: the fraction
// left out when zero, else in the fewest groups of three digits that are exact (3, 6 or 9).
std::string rfc3339_utc(SystemTime time);

// Time that moves only when a test says so. Timers due by the new time fire in deadline order
// (ties in scheduling order) on the thread that calls `advance`, including timers they schedule
// that fall due within the same advance.
class VirtualTime final : public TimeSource {
 public:
  explicit VirtualTime(SystemTime system_start = SystemTime{std::chrono::hours(24 * 365 * 56)});
  ~VirtualTime() override;
  SteadyTime steady_now() const override;
  SystemTime system_now() const override;
  TimerId call_at(SteadyTime deadline, std::function<void()> fire) override;
  bool cancel(TimerId id) override;
  SteadyTime steady_horizon() const override;
  void advance(Duration by);
  std::size_t pending() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvex
