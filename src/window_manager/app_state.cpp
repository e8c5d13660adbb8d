// The shared application state: initial values, the timing rules of its fields, the icon cache.
#include "window_manager/app_state.hpp"

#include "framework/app.hpp"
#include "framework/log.hpp"
#include "framework/runtime.hpp"
#include "window_manager/geometry.hpp"
#include "window_manager/monitors.hpp"
#include "window_manager/window_info.hpp"

namespace tarvex::window_manager {

// Implements the timing rules and target capture behind the shared state. A capture first claims
// its time slot, then reads one view of the system, stores the paste and screenshot targets and
// forms the key. Edge touches set two deadlines that later queries test and clear once they no
// longer apply. Callers pass in the current time, and each test-and-clear runs under its field's
// lock. Stop channels are a shared flag, and a sender without one sends nothing.
void StopSender::send() const {
  if (flag_) flag_->store(true);
}

std::pair<StopSender, StopReceiver> StopChannel::make() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  StopSender sender;
  sender.flag_ = flag;
  StopReceiver receiver;
  receiver.flag_ = flag;
  return {sender, receiver};
}

// A refused claim leaves the stored time alone, so repeated tries do not extend the wait: after a
// capture at 0 ms, one at 499 ms is refused and one at 500 ms is accepted.
bool AppState::claim_capture_for_paste(SteadyTime now) {
  return last_target_capture.with([&](std::optional<SteadyTime>& last) {
    if (last && now - *last < kPasteCaptureFresh) return false;
    last = now;
    return true;
  });
}

bool AppState::claim_capture_on_start(SteadyTime now) {
  const bool fresh = last_target_capture.with([&](std::optional<SteadyTime>& last) {
    // The limit itself still counts as fresh: 100 ms after a capture is refused, anything later is
    // accepted.
    return last.has_value() && now - *last <= kStartCaptureFresh;
  });
  if (fresh) return false;
  last_target_capture.set(now);
  return true;
}

std::optional<NativeWindowHandle> AppState::stored_screenshot_or_paste_target() {
  return screenshot_target.with([&](std::optional<NativeWindowHandle>& screenshot) {
    if (screenshot) return screenshot;
    return paste_target.get();
  });
}

void AppState::suppress_after_edge_touch(SteadyTime now) {
  move_save_suppressed_until.set(now + kMoveSaveSuppression);
  fullscreen_hide_suppressed_until.set(now + kFullscreenHideSuppression);
}

bool AppState::move_save_suppressed(SteadyTime now) {
  return move_save_suppressed_until.with([&](std::optional<SteadyTime>& until) {
    if (!until) return false;
    if (now < *until) return true;
    until.reset();
    return false;
  });
}

bool AppState::fullscreen_hide_suppressed(SteadyTime now, bool panel_visible) {
  return fullscreen_hide_suppressed_until.with([&](std::optional<SteadyTime>& until) {
    if (!until) return false;
    // With the panel visible, an expired deadline is kept, so suppression lasts until the first
    // query that finds the panel hidden.
    if (now < *until || panel_visible) return true;
    until.reset();
    return false;
  });
}

std::shared_ptr<AppState> default_app_state() {
  return std::make_shared<AppState>();
}

Result<CapturedTargets> capture_window_targets(const framework::AppHandle& app, AppState& state) {
  auto view = system_view(app);
  if (!view) return fail(std::move(view.error()));
  const auto targets = find_window_targets(*view);
  // An absent target is skipped rather than stored, so the previous window stays the target.
  if (targets.paste) state.paste_target.set(targets.paste);
  if (targets.screenshot) state.screenshot_target.set(targets.screenshot);
  auto key = target_window_key(view->windows, targets.paste);
  if (!key) return fail(std::move(key.error()));
  // With one of our own windows in front the target stays the window it was, and so does its key:
  // our window's key beside the old handle would fail the next paste's check of that window.
  if (targets.paste) state.paste_target_key.set(*key);
  return CapturedTargets{targets.screenshot, std::move(*key)};
}

Result<> capture_active_window_for_paste(const framework::AppHandle& app, AppState& state) {
  // The slot is claimed before the capture, so a failed capture also holds off the next try for
  // 500 ms. A refused claim counts as success.
  if (!state.claim_capture_for_paste(app.runtime().time().steady_now())) return {};
  auto captured = capture_window_targets(app, state);
  if (!captured) return fail(std::move(captured.error()));
  framework::log_info(
      kRootTarget,
      "Captured paste target (foreground) + screenshot target (cursor): " + captured->key);
  return {};
}

}  // namespace tarvex::window_manager
