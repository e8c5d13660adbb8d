// The recording wheel hook.
#include "mouse_wheel_hook/mouse_wheel_hook.hpp"

#include "framework/log.hpp"

namespace tarvex::mouse_wheel_hook {

namespace {

// Runs a mouse hook on its own thread while capture is on and turns wheel ticks into throttled
// events for the main window. Start sets the flag, takes a new generation and launches the thread,
// which publishes its id, installs the hook and pumps messages until stop posts a quit. The
// generation tells an old thread that a later start has replaced it. Where both locks are needed,
// control_mu_ is taken before app_mu_; the hook procedure takes only app_mu_.
constexpr const char* kTarget = "tarvex_lib::mouse_wheel_hook";

}  // namespace

Result<> WheelCapture::start_recording_wheel_capture(const framework::AppHandle& app) {
  auto hooks = app.platform().mouse_hooks();
  if (!hooks) return fail("failed to spawn wheel hook thread: no mouse hooks on this system");
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(control_mu_);
    const bool was_on = enabled_.exchange(true);
    {
      std::lock_guard app_lock(app_mu_);
      app_ = app;
      // Set once and kept over later starts, so the times compared in wheel_hook_proc share one
      // base.
      if (!clock_) {
        clock_ = app.runtime().time_ptr();
        clock_base_ = clock_->steady_now();
      }
    }
    if (was_on) return {};  // the running hook thread serves the new caller
    last_emit_ms_.store(kNoReport);
    generation = ++generation_;
  }
  // The thread owns a reference, so the capture outlives the hook, whose callback holds a bare
  // this.
  auto self = shared_from_this();
  auto started = hooks->start_thread("recording-wheel-hook", [self, hooks, generation] {
    self->wheel_hook_thread(hooks, generation);
  });
  if (!started) return fail("failed to spawn wheel hook thread: " + started.error());
  return {};
}

void WheelCapture::stop_recording_wheel_capture() {
  std::shared_ptr<platform::MouseHooks> hooks;
  {
    std::lock_guard lock(control_mu_);
    if (!enabled_.exchange(false)) return;
    std::lock_guard app_lock(app_mu_);
    // Fetched before the reset, as the hooks are reached through app_.
    if (app_) hooks = app_->platform().mouse_hooks();
    app_.reset();
    // An id of 0 means the thread has not published one yet; it will then find the flag cleared
    // and return before installing.
    if (auto id = thread_id_.load(); id != 0 && hooks) (void)hooks->post_quit(id);
  }
}

void WheelCapture::wheel_hook_thread(std::shared_ptr<platform::MouseHooks> hooks,
                                     std::uint64_t generation) {
  // Ours while no later start replaced us and no stop came.
  auto still_ours = [&] { return generation_ == generation && enabled_.load(); };
  {
    std::lock_guard lock(control_mu_);
    if (!still_ours()) return;
    thread_id_.store(hooks->current_thread_id());
  }
  auto hook = hooks->install_mouse_hook(
      [this](const platform::MouseHookMessage& message) { wheel_hook_proc(message); });
  auto finish = [&] {
    std::lock_guard lock(control_mu_);
    // A later start owns the flag and the id now, so an old thread must leave both alone.
    if (generation_ != generation) return;
    enabled_.store(false);
    thread_id_.store(0);
  };
  if (!hook) {
    framework::log_warn(kTarget, "recording wheel hook failed to install: " + hook.error());
    finish();
    return;
  }
  framework::log_info(kTarget, "recording wheel hook installed");
  bool stopped_meanwhile = false;
  {
    std::lock_guard lock(control_mu_);
    // Catches a stop that came during the install. From here on, a stop ends the pump by its
    // posted quit.
    stopped_meanwhile = !still_ours();
  }
  if (!stopped_meanwhile) hooks->pump_until_quit();
  hooks->uninstall(*hook);
  finish();
  framework::log_info(kTarget, "recording wheel hook stopped");
}

void WheelCapture::wheel_hook_proc(const platform::MouseHookMessage& message) {
  const std::int16_t delta = message.wheel_delta();
  if (message.code != platform::kHookAction || message.message != platform::kMouseWheel ||
      !enabled_.load() || delta == 0) {
    return;
  }
  std::optional<framework::AppHandle> app;
  std::int64_t now = 0;
  {
    std::lock_guard lock(app_mu_);
    if (!clock_) return;
    now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->steady_now() - clock_base_)
              .count();
  }
  std::int64_t last = last_emit_ms_.load();
  // kNoReport is tested first because subtracting INT64_MIN would overflow. After a report at 1000
  // ms, a tick at 1279 is dropped and one at 1280 goes on.
  if (last != kNoReport && now - last < kThrottleMs) return;
  // Two racing ticks report once; the slot is used up even when nothing is sent below.
  if (!last_emit_ms_.compare_exchange_strong(last, now)) return;
  {
    std::lock_guard lock(app_mu_);
    // Copied so that the emit runs without app_mu_; a stop in between leaves it empty and nothing
    // is sent.
    app = app_;
  }
  if (!app || !app->window("main")) return;
  (void)app->emit_to("main", "recording-wheel", Json{{"direction", delta > 0 ? "up" : "down"}});
}

}  // namespace tarvex::mouse_wheel_hook
