// The window manager: at set-up the overlay window `main` is configured, placed and shown (kept
// hidden on a silent start), and the full-screen watcher and the monitor watchdog run; at exit
// nothing more reaches the window state files.
#include <cstdio>
#include <memory>

#include "framework/log.hpp"
#include "framework/module.hpp"
#include "window_manager/commands.hpp"
#include "window_manager/geometry.hpp"
#include "window_manager/panel.hpp"
#include "window_manager/visibility.hpp"
#include "window_manager/window_state.hpp"

namespace tarvex::window_manager {

namespace {

// The screen's logical pixels per inch over 96; 1.0 when the screen cannot be measured.
double display_scale(const framework::AppHandle& app) {
  auto primary = app.desktop().primary_monitor();
  return primary ? primary->scale_factor : 1.0;
}

std::string two_decimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The spot of `main`: saved, or the bottom centre. Every failure is fatal.
Result<> place_main_window(const framework::AppHandle& app, const framework::Window& main) {
  auto spot = load_main_window_spot(app, app.desktop().monitors());
  if (!spot) {
    framework::log_debug(
        kTarget, "Failed to load main window spot (" + spot.error() + "), using bottom-center");
    return place_panel_at_position(main, "bottom-center");
  }
  if (!*spot) return place_panel_at_position(main, "bottom-center");
  auto corner = place_saved_main_spot(main, **spot);
  if (!corner) return fail(corner.error());
  auto moved = main.set_position(
      platform::Point{to_physical_coordinate(corner->x), to_physical_coordinate(corner->y)});
  if (!moved) return moved;
  framework::log_info(kTarget, "Restored main window load spot to (" + number_text(corner->x) +
                                   ", " + number_text(corner->y) + ")");
  return {};
}

Result<> configure_main_window(framework::AppHandle& app, const framework::Window& main,
                               const framework::ModuleStart& start) {
  start.positioning_line("MAIN_WINDOW: Found main window, starting configuration");
  start.positioning_line("STARTUP_DPI: Initializing with DPI scale factor: " +
                         two_decimals(display_scale(app)));
  if (auto r = main.set_always_on_top(true); !r) return r;
  if (auto r = main.set_skip_taskbar(true); !r) return r;
  if (auto r = main.set_decorations(false); !r) return r;
  if (auto r = main.set_resizable(false); !r) return r;
  // Clicks pass through the panel until the pages or the pointer tracking take them.
  if (auto r = main.set_ignore_cursor_events(true); !r) return r;
  if (auto r = repair_main_panel_size(main); !r) return fail(r.error());
  if (auto r = place_main_window(app, main); !r) return r;
  // A silent start is placed like any other but never shown, not even by the recovery.
  recover_main_window_visibility(main, "startup",
                                 start.silent ? RecoveryShow::Keep : RecoveryShow::Show);
  // Held by the application itself, so it keeps the application only weakly.
  framework::WeakApp weak(app);
  set_window_event_handler(app, main.label(), [weak](const platform::WindowEvent& event) {
    auto handle = weak.lock();
    if (!handle) return;
    if (auto window = handle->window(event.label)) on_main_window_event(*handle, *window, event);
  });
  if (start.silent) {
    (void)main.hide();
    start.positioning_line("MAIN_WINDOW: Silent mode - window configured but not shown");
    start.startup_line("🔧 SETUP: Silent mode - main window configured but hidden");
  } else {
    if (auto r = main.show(); !r) return r;
    start.positioning_line("MAIN_WINDOW: Window shown after configuration");
    start.startup_line("🔧 SETUP: Main window configured and shown");
  }
  return {};
}

Result<> start_window_manager(framework::AppHandle& app, const framework::ModuleStart& start) {
  if (auto main = app.window("main")) {
    if (auto configured = configure_main_window(app, *main, start); !configured) return configured;
  } else {
    start.positioning_line("MAIN_WINDOW: CRITICAL - Main window not found!");
    start.startup_line("🔧 SETUP: WARNING - Main window not found!");
  }
  run_fullscreen_watcher(app);
  framework::log_info(
      kRootTarget,
      "Legacy context_notification window is disabled; quick actions use main InputPane");
  run_monitor_watchdog(app);
  return {};
}

}  // namespace

const framework::Module& module() {
  static const framework::Module declared{
      .name = "window_manager",
      .commands = commands(),
      .start = start_window_manager,
      .lines = {.starting = "🔧 SETUP: Configuring main window"},
      .failure = framework::StartFailure::EndsStartUp,
      // Nothing of a stopped application may reach its window state files afterwards.
      .stop = stop_window_guard,
  };
  return declared;
}

}  // namespace tarvex::window_manager
