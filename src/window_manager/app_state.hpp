// The shared record of the application core: targets of the next paste and screenshot, panel
// spot, edge-touch deadlines, the icon cache and the
// action-mode flag. One lock per field; code takes one at a time, except that the screenshot
// target's lock may be held while the paste target's is taken (never the other way round).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "base/time.hpp"
#include "window_manager/icon_cache.hpp"

namespace tarvex::framework {
class AppHandle;
}

namespace tarvex::window_manager {

// A window of another application, as the system names it (a window handle).
using NativeWindowHandle = std::int64_t;

// One value behind its own lock. Every access takes the lock for that access only.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  // Takes the value out, leaving a default one (none, for optionals).
  T take() {
    std::lock_guard lock(mu_);
    return std::exchange(value_, T{});
  }
  // Runs `fn` on the value under one hold of the lock (test-and-set). `fn` must not wait.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<Fn>(fn)(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// Sending side of a channel that holds one stop message. Copies share the channel.
class StopSender {
 public:
  StopSender() = default;
  void send() const;
  bool valid() const { return flag_ != nullptr; }

 private:
  friend struct StopChannel;
  std::shared_ptr<std::atomic<bool>> flag_;
};
class StopReceiver {
 public:
  StopReceiver() = default;
  // True once the stop message was sent (and stays true).
  bool stopped() const { return flag_ && flag_->load(); }

 private:
  friend struct StopChannel;
  std::shared_ptr<std::atomic<bool>> flag_;
};
struct StopChannel {
  static std::pair<StopSender, StopReceiver> make();
};

// How long a taken set of targets stays fresh for each path that tests it.
inline constexpr std::chrono::milliseconds kPasteCaptureFresh{500};
inline constexpr std::chrono::milliseconds kStartCaptureFresh{100};
// Deadlines an edge-touch activation sets.
inline constexpr std::chrono::milliseconds kMoveSaveSuppression{750};
inline constexpr std::chrono::seconds kFullscreenHideSuppression{8};

struct AppState {
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Fields, in the order of the record.
  const std::shared_ptr<IconCache> icon_cache = std::make_shared<IconCache>();
  Guarded<std::optional<std::string>> paste_target_key;
  Guarded<std::optional<NativeWindowHandle>> paste_target;
  Guarded<std::optional<NativeWindowHandle>> screenshot_target;
  Guarded<std::optional<std::string>> last_selected_text;
  Guarded<std::optional<StopSender>> bubble_timer;
  Guarded<std::optional<SteadyTime>> last_target_capture;
  Guarded<std::string> panel_position{"bottom-center"};
  Guarded<std::optional<SteadyTime>> move_save_suppressed_until;
  Guarded<std::optional<SteadyTime>> fullscreen_hide_suppressed_until;
  std::atomic<bool> action_mode{false};

  // The paste path: true (and the time set to `now`) unless a capture happened less than
  // 500 ms ago. Tested and set under one hold.
  bool claim_capture_for_paste(SteadyTime now);
  // The dictation start: true unless a capture happened 100 ms ago or less. Tested under one
  // hold and set under a second, as the start path does.
  bool claim_capture_on_start(SteadyTime now);

  // The screenshot target, else the paste target; the paste target is read while the screenshot
  // target's lock is held (the one place two locks are held, always in this order).
  std::optional<NativeWindowHandle> stored_screenshot_or_paste_target();

  // An edge-touch activation: no main-window move saves for 750 ms, no full-screen hiding for 8 s.
  void suppress_after_edge_touch(SteadyTime now);
  // Whether a move of `main` is to be ignored now; clears the deadline once it has passed.
  bool move_save_suppressed(SteadyTime now);
  // Whether the full-screen hide is suppressed now. A deadline that has passed still suppresses
  // while the panel is visible; once the panel is hidden it is cleared and suppresses no more.
  bool fullscreen_hide_suppressed(SteadyTime now, bool panel_visible);
};

// The record with its initial values.
std::shared_ptr<AppState> default_app_state();

struct CapturedTargets {
  std::optional<NativeWindowHandle> screenshot;
  std::string key;
};
// Stores the foreground window (the paste target) and the window under the pointer (the
// screenshot target), neither of them this program's, in `state`; an absent one leaves the stored
// value. The key (the paste target's, else the foreground window's) replaces `paste_target_key`.
// Error: no key can be formed; the stored key is then left as it was.
Result<CapturedTargets> capture_window_targets(const framework::AppHandle& app, AppState& state);

// Remembers the window in front (and the one under the pointer) for the paste to come, unless
// that was done less than 500 ms ago. Error: no key could be formed for the window.
Result<> capture_active_window_for_paste(const framework::AppHandle& app, AppState& state);

}  // namespace tarvex::window_manager
