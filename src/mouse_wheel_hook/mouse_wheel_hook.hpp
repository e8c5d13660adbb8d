// While a dictation records, wheel ticks anywhere on the desktop are reported to the page as
// "recording-wheel" {direction}, at most one per 280 ms, from a low-level mouse hook on a thread
// of its own. The hook only observes: the application under the pointer scrolls as usual.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "platform/mouse_hook.hpp"

namespace tarvex::mouse_wheel_hook {

inline constexpr std::int64_t kThrottleMs = 280;

// The capture's cells: enabled flag, hook thread id, last report time, the application to emit
// through. Managed state; start and stop come from the main thread, the hook procedure runs on the
// hook thread.
class WheelCapture : public std::enable_shared_from_this<WheelCapture> {
 public:
  // Errors: "failed to spawn wheel hook thread: <reason>" (the flag then stays set until the next
  // stop), or no mouse-hook service.
  Result<> start_recording_wheel_capture(const framework::AppHandle& app);
  void stop_recording_wheel_capture();
  bool enabled() const { return enabled_.load(); }

 private:
  void wheel_hook_thread(std::shared_ptr<platform::MouseHooks> hooks, std::uint64_t generation);
  void wheel_hook_proc(const platform::MouseHookMessage& message);

  std::atomic<bool> enabled_{false};
  std::atomic<platform::HookThreadId> thread_id_{0};
  std::atomic<std::int64_t> last_emit_ms_{kNoReport};
  static constexpr std::int64_t kNoReport = INT64_MIN;
  // Start, stop and the thread's own start and end change the flag and the id under this lock, so
  // a stop that comes before the thread published its id, or a thread that ends after a new start,
  // cannot leave a hook running or clear the new capture.
  std::mutex control_mu_;
  std::uint64_t generation_ = 0;  // guarded by control_mu_
  std::mutex app_mu_;
  std::optional<framework::AppHandle> app_;  // wheel_hook_app
  std::shared_ptr<TimeSource> clock_;        // the wheel clock; set at the first start
  SteadyTime clock_base_{};
};

}  // namespace tarvex::mouse_wheel_hook
