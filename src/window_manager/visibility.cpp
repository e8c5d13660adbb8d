// The overlay panel's visibility recovery, window-event handling and background watchers.
#include "window_manager/visibility.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/plugins/log.hpp"
#include "platform/displays.hpp"
#include "platform/input.hpp"
#include "platform/native_windows.hpp"
#include "window_manager/app_local.hpp"
#include "window_manager/core_access.hpp"
#include "window_manager/geometry.hpp"
#include "window_manager/monitors.hpp"
#include "window_manager/panel.hpp"
#include "window_manager/window_state.hpp"

namespace tarvex::window_manager {

namespace {

using namespace std::chrono_literals;

// Counted from the first move, not the last: moves during the wait start no second timer, so a
// long drag saves repeatedly on its way.
constexpr auto kMoveSaveDelay = 300ms;
constexpr auto kWatcherPeriod = 500ms;
constexpr auto kWatchdogPeriod = 8s;
constexpr auto kUnreadableRetry = 400ms;

// Remembers whether the panel was visible when a full-screen application first came to the front,
// so that a panel which was already hidden then is not shown afterwards.
enum class FullscreenHide { NotHidden, HiddenWasVisible, HiddenWasNotVisible };

// What the guard keeps per application. The watchers' own states are touched only by their
// ticks, which run on the main loop one at a time; the rest is under `mu`.
struct Guard {
  std::mutex mu;
  // Tested under `mu` in the same locked section that starts a timer, so stop_window_guard either
  // sees the new handle and cancels it or keeps the timer from starting.
  bool stopped = false;
  bool move_save_waiting = false;  // a move started a delayed save that has not begun
  // Covers the time when the save works outside the lock; a stop in that window still sees that a
  // spot is being written.
  bool move_save_running = false;
  framework::TimerHandle move_save;
  framework::TimerHandle watcher;
  framework::TimerHandle watchdog;

  // Written by the main loop's full-screen ticks, read by the look where the timer fires.
  std::atomic<FullscreenHide> hide_state{FullscreenHide::NotHidden};
  // Set by the look on the timer and cleared by the tick on the main loop, so ticks do not pile up
  // while the main loop is busy.
  std::atomic<bool> fullscreen_tick_queued{false};
  // The last layout that could be read. A check that fails to read one leaves it as it is.
  std::optional<std::string> last_signature;
  bool signature_unreadable = false;
  // Origin of the 8 s grid from which schedule_watchdog computes its delays.
  SteadyTime watchdog_start{};
};

// Handlers are held by shared pointer so that dispatch_window_event can run one outside the lock
// even if its entry is replaced meanwhile.
struct WindowEventHandlers {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<WindowEventHandler>> by_label;
};

WindowEventHandlers& handlers(const framework::AppHandle& app) {
  return app_local<WindowEventHandlers>(app);
}

const CoreAccess* core_access(const framework::AppHandle& app) {
  return app.try_state<CoreAccess>();
}

bool stopped(Guard& guard) {
  std::lock_guard lock(guard.mu);
  return guard.stopped;
}

// Steps 3 to 5 of the recovery: true when the size or the spot changed.
Result<bool> restore_spot(const framework::Window& window) {
  // The size goes first: the repair keeps the middle of the bottom edge, so it can shift the
  // top-left corner. Growing from 100 to 200 px wide moves the left edge 50 px to the left.
  auto repaired = repair_main_panel_size(window);
  if (!repaired) return fail(repaired.error());
  auto target = panel_target_physical_size(window);
  if (!target) return fail(target.error());
  // A saved spot is applied to a compact panel alone; a larger one goes straight to the step that
  // keeps it visible where it stands.
  if (panel_is_compact(requested_panel_size(window.app()))) {
    auto monitors = window.available_monitors();
    if (!monitors) return fail(monitors.error());
    auto spot = load_main_window_spot(window.app(), *monitors);
    if (!spot) return fail(spot.error());
    if (*spot) {
      auto placed = place_saved_main_spot(window, **spot);
      if (!placed) return fail(placed.error());
      auto moved = move_window_if_changed(window, placed->x, placed->y);
      if (!moved) return fail(moved.error());
      // A move to the saved spot settles the matter. With no saved spot, or with the panel already
      // on it, control goes on to the visibility step below.
      if (*moved) {
        framework::log_info(kTarget, "Restored saved main window spot to (" +
                                         number_text(placed->x) + ", " + number_text(placed->y) +
                                         ")");
        return true;
      }
    }
  }
  // Read after the repair, because a position taken earlier could belong to the old size.
  auto position = window.outer_position();
  if (!position) return fail(position.error());
  auto kept =
      keep_rect_on_visible_monitor(window, position->x, position->y, target->width, target->height);
  if (!kept) return fail(kept.error());
  auto moved = move_window_if_changed(window, kept->x, kept->y);
  if (!moved) return fail(moved.error());
  // A size repair without a move counts as a change too, which makes the caller save the spot.
  return *repaired || *moved;
}

void save_after_move(const framework::AppHandle& app, const std::string& label) {
  auto& guard = app_local<Guard>(app);
  {
    std::lock_guard lock(guard.mu);
    // If the stop came first, it has already cleared the waiting flag and taken over the save, so
    // this late run must not write.
    if (guard.stopped || !guard.move_save_waiting) return;
    // Cleared before the position is read: a move that arrives during the save can then queue
    // another one instead of being lost.
    guard.move_save_waiting = false;
    guard.move_save_running = true;
  }
  if (auto window = app.window(label)) {
    if (auto saved = save_main_window_spot(*window); !saved) {
      framework::log_debug(kRootTarget,
                           "Failed to save main window position after move: " + saved.error());
    } else {
      framework::log_debug(kRootTarget, "Main window position saved after move");
    }
  }
  // The lock is taken again just for the flag; the window and file work above ran without it, so
  // move events were not held up.
  std::lock_guard lock(guard.mu);
  guard.move_save_running = false;
}

// Runs on the main loop, where its window calls need no round trips.
void fullscreen_tick(const framework::AppHandle& app) {
  auto& guard = app_local<Guard>(app);
  // Cleared before the system is read, so a look that notices a change during this tick can queue
  // the next one. Clearing it at the end could swallow that change.
  guard.fullscreen_tick_queued.store(false);
  if (stopped(guard)) return;
  auto main = app.window("main");
  if (!main) return;
  // A failed visibility query counts as hidden.
  const bool visible = main->is_visible().value_or(false);
  const auto* access = core_access(app);
  const bool suppressed =
      access && access->fullscreen_hide_suppressed &&
      access->fullscreen_hide_suppressed(app.runtime().time().steady_now(), visible);
  // Without a system view the foreground counts as windowed, so a panel hidden earlier comes back
  // rather than staying hidden.
  auto system = system_view(app);
  const ForegroundKind kind =
      system ? foreground_fullscreen_state(*system) : ForegroundKind::Windowed;
  std::atomic<FullscreenHide>& state = guard.hide_state;
  switch (kind) {
    case ForegroundKind::FullScreen:
      // While suppressed, the panel is left as it is and the remembered state is dropped; the
      // first unsuppressed full-screen tick records its visibility afresh.
      if (suppressed) {
        state.store(FullscreenHide::NotHidden);
        return;
      }
      // Recorded on the first full-screen tick alone. Later ticks find the panel already hidden by
      // this code and would overwrite HiddenWasVisible, so it would not come back.
      if (state.load() == FullscreenHide::NotHidden) {
        state.store(main->is_visible().value_or(false) ? FullscreenHide::HiddenWasVisible
                                                       : FullscreenHide::HiddenWasNotVisible);
        framework::log_debug(kRootTarget, "🖥️ MAIN_WINDOW: Hiding overlay for fullscreen app");
      }
      // Checked on later ticks as well, so a panel that something else showed over the full-screen
      // application is hidden again.
      if (main->is_visible().value_or(false)) (void)main->hide();
      return;
    case ForegroundKind::Windowed: {
      // Takes the remembered state and resets it in one step, so the panel is shown once and later
      // windowed ticks find nothing to restore.
      const FullscreenHide was = state.exchange(FullscreenHide::NotHidden);
      if (was == FullscreenHide::HiddenWasVisible) {
        if (auto shown = main->show(); !shown) {
          framework::log_debug(
              kRootTarget,
              "🖥️ MAIN_WINDOW: Failed to restore after fullscreen: " + shown.error());
        }
      }
      if (was != FullscreenHide::NotHidden)
        framework::log_debug(kRootTarget,
                             "🖥️ MAIN_WINDOW: Restored overlay after fullscreen app");
      return;
    }
    case ForegroundKind::DesktopOrOwn:
      // The state is kept here, unlike in the windowed case. Going from a game to the desktop
      // shows the panel; back in the game it is hidden again without a new recording, and a normal
      // window later still restores it.
      if (state.load() == FullscreenHide::HiddenWasVisible && !main->is_visible().value_or(false)) {
        if (auto shown = show_without_activating(*main); !shown) {
          framework::log_debug(
              kRootTarget,
              "🖥️ MAIN_WINDOW: Failed to restore overlay on desktop: " + shown.error());
        }
      }
      return;
  }
}

// Where the timer fires: a few quick reads of the system say whether the tick has anything to do.
// Only then does it go to the main loop, so a watcher with nothing to do wakes no other thread.
void fullscreen_look(const framework::AppHandle& app) {
  auto& guard = app_local<Guard>(app);
  // Stops early without a panel, since the tick would have nothing to hide or show.
  if (stopped(guard) || !app.window("main")) return;
  auto system = system_view(app);
  const ForegroundKind kind =
      system ? foreground_fullscreen_state(*system) : ForegroundKind::Windowed;
  const FullscreenHide state = guard.hide_state.load();
  // A full-screen foreground is left out on purpose: it needs a tick even after the hide, because
  // the panel may have been shown again since.
  const bool nothing_to_do =
      (kind == ForegroundKind::Windowed && state == FullscreenHide::NotHidden) ||
      (kind == ForegroundKind::DesktopOrOwn && state != FullscreenHide::HiddenWasVisible);
  // One queued tick serves any number of looks: it reads the system afresh when it runs.
  if (nothing_to_do || guard.fullscreen_tick_queued.exchange(true)) return;
  // The queued closure holds the application weakly, so a pending tick does not keep it alive.
  const framework::WeakApp weak(app);
  app.runtime().post_to(app.main_executor(), [weak] {
    if (auto app = weak.lock()) fullscreen_tick(*app);
  });
}

void schedule_watchdog(const framework::AppHandle& app, Guard& guard);

// Runs on the main loop: all but the layout read is window work.
void watchdog_check(const framework::AppHandle& app) {
  auto& guard = app_local<Guard>(app);
  if (stopped(guard)) return;
  auto displays = app.platform().displays();
  auto signature = monitor_layout_signature(*displays);
  if (!signature) {
    // Retried every 400 ms until the layout can be read again.
    guard.signature_unreadable = true;
    schedule_watchdog(app, guard);
    return;
  }
  // With no earlier layout to compare against, the first readable one counts as changed.
  const bool changed = !guard.last_signature || *guard.last_signature != *signature;
  // Coming back from an unreadable spell triggers a recovery even if the layout reads the same as
  // before, since the panel may have been displaced in between.
  const bool was_unreadable = guard.signature_unreadable;
  guard.last_signature = std::move(signature);
  guard.signature_unreadable = false;
  if (auto main = app.window("main")) {
    // The size is repaired on each readable check, whatever the layout did; its failure does not
    // stop the recovery below.
    if (auto repaired = repair_main_panel_size(*main); !repaired) {
      framework::log_debug(kRootTarget, "Monitor watchdog size repair failed: " + repaired.error());
    }
    if (changed || was_unreadable) {
      recover_main_window_visibility(*main, "monitor-watchdog");
      // Says the look was made, including when the panel was already where it belongs.
      framework::log_debug(kRootTarget,
                           "🖥️ MAIN_WINDOW: Monitor watchdog checked the panel after a "
                           "monitor layout change");
    }
  }
  // The next check is scheduled when this one ends, so two checks do not overlap however long one
  // takes.
  schedule_watchdog(app, guard);
}

// The next check: 400 ms on while the layout is unreadable, else the next 8 s tick; ticks missed
// while a check ran are skipped.
void schedule_watchdog(const framework::AppHandle& app, Guard& guard) {
  const SteadyTime now = app.runtime().time().steady_now();
  Duration delay = kUnreadableRetry;
  if (!guard.signature_unreadable) {
    // Whole periods elapsed, plus one. At 19 s after the start, 19 / 8 gives 2, so the next tick
    // is the third, at 24 s, and the delay is 5 s. Exactly on a tick, at 16 s, the delay is a full
    // 8 s, not zero.
    const auto ticks = (now - guard.watchdog_start) / kWatchdogPeriod + 1;
    delay = guard.watchdog_start + ticks * kWatchdogPeriod - now;
  }
  const framework::WeakApp weak(app);
  // Taken after the delay is computed. The callers must not hold `mu`, as it is not recursive.
  std::lock_guard lock(guard.mu);
  if (guard.stopped) return;
  guard.watchdog = app.runtime().after(
      delay,
      [weak] {
        if (auto app = weak.lock()) watchdog_check(*app);
      },
      app.main_executor());
}

}  // namespace

// Raising comes before showing, so that the window appears in front at once; if the raise fails,
// the show is not tried.
Result<> show_without_activating(const framework::Window& window) {
  if (!window.raise_topmost() || !window.show_inactive())
    return fail("Failed to show window without activating it");
  return {};
}

void recover_main_window_visibility(const framework::Window& window, const std::string& reason,
                                    RecoveryShow show) {
  auto monitors = window.available_monitors();
  // An unstable layout here ends the whole recovery, including the show at the end.
  if (!monitors || !topology_stable(*monitors)) {
    framework::log_debug(kRootTarget, "🖥️ MAIN_WINDOW: Skipping recovery (" + reason +
                                          ") — monitor topology unstable");
    return;
  }
  // The monitors are read a second time to catch a layout that changes right after the first look.
  // Unlike the first test, this one skips just the restoring; the panel can still be shown below.
  auto again = window.available_monitors();
  if (!again || !topology_stable(*again)) {
    framework::log_debug(kTarget, "Skipping visibility recovery — monitor topology looks unstable");
  } else if (auto changed = restore_spot(window); !changed) {
    framework::log_debug(kRootTarget, "🖥️ MAIN_WINDOW: Visibility recovery skipped (" +
                                          reason + "): " + changed.error());
  } else if (*changed) {
    framework::log_info(kRootTarget,
                        "🖥️ MAIN_WINDOW: Recovered off-screen position/size (" + reason + ")");
    // Saved only after a real change, so a recovery that finds the panel in place writes nothing.
    if (auto saved = save_main_window_spot(window); !saved) {
      framework::log_debug(
          kRootTarget, "🖥️ MAIN_WINDOW: Failed to save recovered position: " + saved.error());
    }
  }
  if (show == RecoveryShow::Keep) return;
  if (auto shown = show_without_activating(window); !shown) {
    framework::log_debug(kRootTarget,
                         "🖥️ MAIN_WINDOW: Failed to show overlay after recovery (" + reason +
                             "): " + shown.error());
  }
}

void show_window_no_activate(const framework::AppHandle& app) {
  auto main = app.window("main");
  if (!main) return;
  auto visible = main->is_visible();
  // A failed visibility query leaves the panel alone, like a visible one.
  if (!visible || *visible) return;
  if (auto shown = show_without_activating(*main); !shown) {
    framework::log_debug(kRootTarget,
                         "🖥️ MAIN_WINDOW: Failed to unhide overlay: " + shown.error());
  }
}

void on_main_window_event(const framework::AppHandle& app, const framework::Window& window,
                          const platform::WindowEvent& event) {
  using platform::WindowEventKind;
  switch (event.kind) {
    case WindowEventKind::Moved: {
      const auto* access = core_access(app);
      // The hook is optional; without it, each move is eligible for a save. It receives the steady
      // clock, so the suppression can depend on time.
      if (access && access->move_save_suppressed &&
          access->move_save_suppressed(app.runtime().time().steady_now())) {
        return;
      }
      auto& guard = app_local<Guard>(app);
      std::lock_guard lock(guard.mu);
      // A save already waits, and will read the latest position.
      if (guard.stopped || guard.move_save_waiting) return;
      // Flag and timer are set under one lock, so a stop sees both or neither.
      guard.move_save_waiting = true;
      const framework::WeakApp weak(app);
      guard.move_save = app.runtime().after(kMoveSaveDelay, [weak, label = window.label()] {
        if (auto app = weak.lock()) save_after_move(*app, label);
      });
      return;
    }
    case WindowEventKind::Resized:
    case WindowEventKind::ScaleFactorChanged:
      // The repair's own resize can come back as another event; the size is then within the 2 px
      // tolerance, which ends the cycle.
      if (auto repaired = repair_main_panel_size(window); !repaired) {
        framework::log_debug(
            kRootTarget,
            "Failed to restore main panel size after resize/DPI change: " + repaired.error());
      }
      return;
    case WindowEventKind::Focused:
      if (!event.focused) {
        if (auto sent = app.emit("window_focus_lost", nullptr); !sent) {
          framework::log_error(kRootTarget,
                               "Failed to emit window_focus_lost event: " + sent.error());
        }
      }
      return;
    default:
      return;
  }
}

void on_unified_window_close(const framework::Window& window, const platform::WindowEvent& event) {
  // The label's handler receives other kinds of event as well, and those must not write the frame.
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  if (auto saved = save_unified_window_state(window); !saved) {
    framework::log_error(kRootTarget,
                         "Failed to save unified window state on close: " + saved.error());
  }
}

void watch_unified_window_close(const framework::AppHandle& app) {
  // Held by the application itself, so it keeps the application only weakly.
  const framework::WeakApp weak(app);
  set_window_event_handler(app, "unified", [weak](const platform::WindowEvent& event) {
    auto app = weak.lock();
    if (!app) return;
    // Looked up by label at event time, so the handler also serves a window created after it was
    // registered.
    if (auto window = app->window(event.label)) on_unified_window_close(*window, event);
  });
}

Result<> show_unified_window(const framework::AppHandle& app) {
  if (auto unified = app.window("unified")) {
    // Restored from minimised before it is shown and focused. The first failure returns, and the
    // panel is then not unhidden.
    if (auto r = unified->unminimize(); !r) return r;
    if (auto r = unified->show(); !r) return r;
    if (auto r = unified->set_focus(); !r) return r;
    show_window_no_activate(app);
    return {};
  }
  framework::WindowConfig config;
  config.spec.label = "unified";
  config.spec.title = "Tarvex";
  config.url = "index.html";
  auto created = app.create_window(config);
  if (!created) return fail(created.error());
  if (auto r = load_unified_window_state(*created); !r) return r;
  // Both the access state and its hook may be absent. A refused permission is logged and the
  // window stays usable, so the call still succeeds.
  if (const auto* access = core_access(app); access && access->allow_microphone) {
    if (auto allowed = access->allow_microphone(app); !allowed) {
      framework::log_error(
          kRootTarget,
          "🎤 PERMISSION: Failed to re-apply mic permission after creating unified window: " +
              allowed.error());
    }
  }
  // Registering under the same label replaces the earlier entry, so creating the window repeatedly
  // does not add up handlers.
  watch_unified_window_close(app);
  show_window_no_activate(app);
  return {};
}

void set_window_event_handler(const framework::AppHandle& app, const std::string& label,
                              WindowEventHandler handler) {
  auto& h = handlers(app);
  std::lock_guard lock(h.mu);
  // A fresh object replaces the entry instead of assigning into the old one, which a dispatch may
  // still be running.
  h.by_label[label] = std::make_shared<WindowEventHandler>(std::move(handler));
}

void dispatch_window_event(const framework::AppHandle& app, const platform::WindowEvent& event) {
  std::shared_ptr<WindowEventHandler> handler;
  {
    auto* h = app.try_state<WindowEventHandlers>();
    if (!h) return;
    std::lock_guard lock(h->mu);
    auto it = h->by_label.find(event.label);
    if (it == h->by_label.end()) return;
    // The pointer is copied and the handler called after the lock is released; a handler that
    // registers another would otherwise deadlock on `mu`.
    handler = it->second;
  }
  (*handler)(event);
}

void run_fullscreen_watcher(const framework::AppHandle& app) {
  auto& guard = app_local<Guard>(app);
  const framework::WeakApp weak(app);
  std::lock_guard lock(guard.mu);
  if (guard.stopped) return;
  // The look runs on the timer itself and posts to the main loop just when a tick is needed.
  guard.watcher = app.runtime().every(
      kWatcherPeriod,
      [weak] {
        if (auto app = weak.lock()) fullscreen_look(*app);
      },
      framework::MissedTicks::Burst, framework::RunsOn::Timer);
}

void run_monitor_watchdog(const framework::AppHandle& app) {
  auto displays = app.platform().displays();
  if (!displays) return;
  auto& guard = app_local<Guard>(app);
  guard.watchdog_start = app.runtime().time().steady_now();
  // This baseline keeps the immediate first check from taking an unchanged layout for a new one
  // and running a recovery.
  guard.last_signature = monitor_layout_signature(*displays);
  guard.signature_unreadable = !guard.last_signature;
  const framework::WeakApp weak(app);
  // With no baseline, the first check waits 400 ms, and its first successful read leads to a
  // recovery.
  if (guard.signature_unreadable) {
    schedule_watchdog(app, guard);
    return;
  }
  // The first tick is at once.
  app.runtime().post_to(app.main_executor(), [weak] {
    if (auto app = weak.lock()) watchdog_check(*app);
  });
}

void stop_window_guard(const framework::AppHandle& app) {
  auto& guard = app_local<Guard>(app);
  bool flush = false;
  {
    std::lock_guard lock(guard.mu);
    // A second call ends here, so the flush and the stop of the state writes happen once.
    if (guard.stopped) return;
    guard.stopped = true;
    // A save already running counts too: it may have read an older position, or not have finished,
    // when the application exits.
    flush = guard.move_save_waiting || guard.move_save_running;
    // A timer that has already fired but still waits for the lock finds this flag cleared and
    // returns.
    guard.move_save_waiting = false;
    guard.move_save.cancel();
    guard.watcher.cancel();
    guard.watchdog.cancel();
  }
  // The user moved the panel and quit before the delayed save: it is saved now, not lost.
  if (flush) {
    if (auto main = app.window("main")) {
      if (auto saved = save_main_window_spot(*main); !saved) {
        framework::log_debug(kRootTarget,
                             "Failed to save main window position after move: " + saved.error());
      }
    }
  }
  // Comes last, because the flush above still has to write the spot.
  stop_window_state_writes(app);
}

}  // namespace tarvex::window_manager
