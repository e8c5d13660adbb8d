// The overlay panel's visibility recovery and window-event handling.
#include "window_manager/visibility.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include "framework/plugins/log.hpp"
#include "window_manager/geometry.hpp"
#include "window_manager/panel.hpp"
#include "window_manager/window_state.hpp"

namespace tarvex::window_manager {

namespace {

Result<> show_topmost_inactive(const framework::Window& window) {
  if (auto r = window.raise_topmost(); !r) return r;
  return window.show_inactive();
}

// Steps 3 to 5 of the recovery: true when the size or the spot changed.
Result<bool> restore_spot(const framework::Window& window) {
  auto repaired = repair_main_panel_size(window);
  if (!repaired) return fail(repaired.error());
  auto target = panel_target_physical_size(window);
  if (!target) return fail(target.error());
  if (panel_is_compact(requested_panel_size())) {
    auto monitors = window.available_monitors();
    if (!monitors) return fail(monitors.error());
    auto spot = load_main_window_spot(*monitors);
    if (!spot) return fail(spot.error());
    if (*spot) {
      auto placed = place_saved_main_spot(window, **spot);
      if (!placed) return fail(placed.error());
      auto moved = move_window_if_changed(window, placed->x, placed->y);
      if (!moved) return fail(moved.error());
      if (*moved) {
        framework::log_info(kTarget, "Restored saved main window spot to (" +
                                         number_text(placed->x) + ", " + number_text(placed->y) +
                                         ")");
        return true;
      }
    }
  }
  auto position = window.outer_position();
  if (!position) return fail(position.error());
  auto kept =
      keep_rect_on_visible_monitor(window, position->x, position->y, target->width, target->height);
  if (!kept) return fail(kept.error());
  auto moved = move_window_if_changed(window, kept->x, kept->y);
  if (!moved) return fail(moved.error());
  return *repaired || *moved;
}

struct WindowEventHandlers {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<WindowEventHandler>> by_label;
};

WindowEventHandlers& handlers(const framework::AppHandle& app) {
  static std::mutex add_mu;
  std::lock_guard lock(add_mu);
  if (auto* h = app.try_state<WindowEventHandlers>()) return *h;
  app.manage(std::make_shared<WindowEventHandlers>());
  return app.state<WindowEventHandlers>();
}

}  // namespace

void recover_main_window_visibility(const framework::Window& window, const std::string& reason,
                                    RecoveryShow show) {
  auto monitors = window.available_monitors();
  if (!monitors || !topology_stable(*monitors)) {
    framework::log_debug(kRootTarget, "🖥️ MAIN_WINDOW: Skipping recovery (" + reason +
                                          ") — monitor topology unstable");
    return;
  }
  auto changed = restore_spot(window);
  if (!changed) {
    framework::log_debug(kRootTarget, "🖥️ MAIN_WINDOW: Visibility recovery skipped (" +
                                          reason + "): " + changed.error());
  } else if (*changed) {
    framework::log_info(kRootTarget,
                        "🖥️ MAIN_WINDOW: Recovered off-screen position/size (" + reason + ")");
    if (auto saved = save_main_window_spot(window); !saved) {
      framework::log_debug(
          kRootTarget, "🖥️ MAIN_WINDOW: Failed to save recovered position: " + saved.error());
    }
  }
  if (show == RecoveryShow::Keep) return;
  if (auto shown = show_topmost_inactive(window); !shown) {
    framework::log_debug(kRootTarget,
                         "🖥️ MAIN_WINDOW: Failed to show overlay after recovery (" + reason +
                             "): " + shown.error());
  }
}

void show_window_no_activate(const framework::AppHandle& app) {
  auto main = app.window("main");
  if (!main) return;
  auto visible = main->is_visible();
  if (!visible || *visible) return;
  if (auto shown = show_topmost_inactive(*main); !shown) {
    framework::log_debug(kRootTarget,
                         "🖥️ MAIN_WINDOW: Failed to unhide overlay: " + shown.error());
  }
}

void on_main_window_event(const framework::AppHandle& app, const framework::Window& window,
                          const std::shared_ptr<std::atomic<bool>>& save_pending,
                          const MoveSaveSuppressed& suppressed,
                          const platform::WindowEvent& event) {
  using platform::WindowEventKind;
  switch (event.kind) {
    case WindowEventKind::Moved: {
      if (suppressed && suppressed()) return;
      bool expected = false;
      if (!save_pending->compare_exchange_strong(expected, true)) return;  // a save already waits
      // The runtime belongs to the application: the timer keeps it only weakly.
      std::weak_ptr<framework::detail::AppCore> weak = app.core();
      app.runtime().after(
          std::chrono::milliseconds(300), [weak, label = window.label(), save_pending] {
            save_pending->store(false);
            auto core = weak.lock();
            if (!core) return;
            auto window = framework::AppHandle(core).window(label);
            if (!window) return;
            if (auto saved = save_main_window_spot(*window); !saved) {
              framework::log_debug(
                  kRootTarget, "Failed to save main window position after move: " + saved.error());
            } else {
              framework::log_debug(kRootTarget, "Main window position saved after move");
            }
          });
      return;
    }
    case WindowEventKind::Resized:
    case WindowEventKind::ScaleFactorChanged:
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

void set_window_event_handler(const framework::AppHandle& app, const std::string& label,
                              WindowEventHandler handler) {
  auto& h = handlers(app);
  std::lock_guard lock(h.mu);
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
    handler = it->second;
  }
  (*handler)(event);
}

void run_fullscreen_watcher(const framework::AppHandle& app) {
  (void)app;
}

void run_monitor_watchdog(const framework::AppHandle& app) {
  (void)app;
}

}  // namespace tarvex::window_manager
