// The window manager's commands. All but `show_window_without_activating` run as tasks: window
// operations are posted to the event loop and awaited, and the queries of other applications'
// windows block on the system for a moment.
#include "window_manager/commands.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/plugins/log.hpp"
#include "platform/native_windows.hpp"
#include "platform/raster.hpp"
#include "platform/services.hpp"
#include "window_manager/app_state.hpp"
#include "window_manager/capture.hpp"
#include "window_manager/core_access.hpp"
#include "window_manager/geometry.hpp"
#include "window_manager/panel.hpp"
#include "window_manager/visibility.hpp"
#include "window_manager/window_info.hpp"
#include "window_manager/window_state.hpp"

namespace tarvex::window_manager {

namespace {

using framework::Request;
using framework::Runs;

// The window whose page invoked the command.
Result<framework::Window> calling_window(const Request& request) {
  // The window is looked up by label when the command runs, not when the page sent it, so it may
  // have closed in between; that is an error and not a crash. Commands that work on the caller
  // start here.
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  auto window = (*app)->window(request.window_label);
  if (!window) return fail("window `" + request.window_label + "` no longer exists");
  return *window;
}

// Wraps resize_main_panel with log lines for the start and for either outcome. The result is
// passed on unchanged, so the logging does not alter what the page receives.
Result<> resize_main_panel_dynamic(Request& request, double width, double height,
                                   std::string position,
                                   std::optional<std::int32_t> bottom_margin) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  auto& time = window->app().runtime().time();
  // Read from the runtime's steady clock, so a change of the system time cannot distort the
  // duration and a runtime on virtual time measures virtual time.
  const SteadyTime started = time.steady_now();
  const std::string target = number_text(width) + "x" + number_text(height) + " CSS";
  framework::log_info(kRootTarget, "[EDGE_TOUCH][RUST] resize command started: target=" + target +
                                       " position=" + position +
                                       " bottom_margin=" + margin_text(bottom_margin));
  auto resized = resize_main_panel(*window, width, height, position, bottom_margin);
  // The cast cuts towards zero: 1.9 ms is logged as 1.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.steady_now() - started).count();
  if (!resized) {
    framework::log_info(kRootTarget, "[EDGE_TOUCH][RUST] resize command failed: target=" + target +
                                         " elapsed_ms=" + std::to_string(ms) +
                                         " error=" + resized.error());
    return resized;
  }
  framework::log_info(kRootTarget, "[EDGE_TOUCH][RUST] resize command completed: target=" + target +
                                       " elapsed_ms=" + std::to_string(ms));
  return {};
}

Result<> show_unified_window(Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  // The qualified name reaches the function declared in window_manager. Without it, the name would
  // find this command, which takes a Request and not an app.
  return window_manager::show_unified_window(**app);
}

Result<> show_window_without_activating(Request& request) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  return show_without_activating(*window);
}

// Hands the focus from the main panel back to the stored paste target. A missing panel, a panel
// without focus and a missing target are all successes with nothing to do; errors are kept for
// state, app or desktop services that cannot be reached.
Result<> return_focus_to_previous_window(Request& request) {
  auto access = framework::state<CoreAccess>(request);
  if (!access) return fail(std::move(access.error()));
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  auto main = (*app)->window("main");
  // Without a main window there is no focus to give back, and the event below is not sent either.
  if (!main) return {};
  (void)(*app)->emit("return-to-idle", nullptr);
  // The event has already gone out by now, so pages return to idle even when the focus cannot or
  // need not be moved.
  auto windows = (*app)->platform().native_windows();
  if (!windows) return fail("The desktop's windows are not available");
  const platform::NativeWindow panel = platform::native_handle(main->id());
  // Focus moves only while the panel holds it; otherwise the call would pull the user out of
  // whatever window is now in front. With no foreground window the comparison is unequal too, and
  // nothing happens.
  if (windows->foreground() != panel) return {};
  // The accessor may be unset, which counts as having no target. A target equal to the panel is
  // skipped below, since focusing it would change nothing.
  const auto target = (*access)->paste_target ? (*access)->paste_target() : std::nullopt;
  if (!target || *target == panel) return {};
  (void)windows->set_foreground(*target);
  // The outcome is judged by asking again which window is in front, not by the call's own result,
  // because Windows may refuse a foreground change. A refusal is only logged; the command still
  // succeeds.
  if (windows->foreground() == panel) {
    framework::log_info(kRootTarget,
                        "Attempted to focus previous window via HWND, but focus remained on main "
                        "window");
  } else {
    framework::log_info(kRootTarget, "Returned focus to previous window via HWND");
  }
  return {};
}

Result<> reposition_panel(Request& request, std::string position) {
  auto access = framework::state<CoreAccess>(request);
  if (!access) return fail(std::move(access.error()));
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  // Placed first and stored second: a failed placement returns here and leaves the remembered
  // position as it was. The order also matters because the string is moved away when it is stored.
  if (auto placed = place_panel_at_position(*window, position); !placed) return placed;
  if ((*access)->set_panel_position) (*access)->set_panel_position(std::move(position));
  return {};
}

Result<> resize_window_for_settings(Request& request) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  return enter_settings_window_mode(*window);
}

// The counterpart of resize_window_for_settings. It puts the panel back by the remembered position
// name, the one reposition_panel stores, and not by coordinates saved on entering.
Result<> restore_window_from_settings(Request& request) {
  auto access = framework::state<CoreAccess>(request);
  if (!access) return fail(std::move(access.error()));
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  // With no accessor set, the name falls back to the same value that a fresh application state
  // starts with.
  const std::string name =
      (*access)->panel_position ? (*access)->panel_position() : std::string("bottom-center");
  return leave_settings_window_mode(*window, name);
}

Result<> set_window_position(Request& request, double x, double y) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  // The conversion sees only the number and not the window's scale factor, so a page that thinks
  // in CSS pixels must scale x and y before it calls.
  return window->set_position(
      platform::Point{to_physical_coordinate(x), to_physical_coordinate(y)});
}

// Answers [width, height] of the work area in physical pixels; get_screen_bounds_css gives the
// same area divided by the scale factor.
Result<Json> get_screen_bounds(Request& request) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  const platform::Size area = work_area_size(*window);
  return Json::array({static_cast<double>(area.width), static_cast<double>(area.height)});
}

Result<Json> get_screen_bounds_css(Request& request) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  const platform::Size area = work_area_size(*window);
  auto scale = window->scale_factor();
  if (!scale) return fail(std::move(scale.error()));
  // A work area of 1920 x 1040 at a scale of 1.25 gives 1536 x 832. The values are not rounded, so
  // 1040 at a scale of 1.5 stays about 693.33.
  const double w = area.width / *scale, h = area.height / *scale;
  framework::log_debug(kRootTarget, "Screen bounds: " + std::to_string(area.width) + "x" +
                                        std::to_string(area.height) + " physical, " +
                                        number_text(w) + "x" + number_text(h) +
                                        " CSS (scale: " + number_text(*scale) + ")");
  return Json::array({w, h});
}

// Borrowed references to services the app owns: use them within the command and do not keep them
// longer than the app.
struct Services {
  const platform::NativeWindows& windows;
  platform::Raster& raster;
};

Result<Services> services_of(const Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  const platform::Services& services = (*app)->platform();
  // Both are tested before they are dereferenced. Commands that only read titles go through here
  // too, so they also fail when only the raster is absent.
  if (!services.native_windows() || !services.raster())
    return fail("The desktop's windows are not available");
  return Services{*services.native_windows(), *services.raster()};
}

// Turns a text result into a command's answer; an error keeps its text.
Result<Json> answer(Result<std::string> text) {
  if (!text) return fail(std::move(text.error()));
  return Json(std::move(*text));
}

// The same for records: the record's type picks the to_json overload, so a new record needs only
// its own to_json to be answered this way.
template <class T>
Result<Json> answer_record(Result<T> record) {
  if (!record) return fail(std::move(record.error()));
  // The answer's object has no key order of its own; the pages read the keys by name.
  return Json(to_json(*record));
}

Result<Json> get_focused_window_info(Request& request) {
  auto sys = services_of(request);
  if (!sys) return fail(std::move(sys.error()));
  return answer(foreground_window_info(sys->windows));
}

Result<Json> get_active_window_title(Request& request) {
  auto sys = services_of(request);
  if (!sys) return fail(std::move(sys.error()));
  return answer(foreground_window_title(sys->windows));
}

Result<Json> get_focused_window_info_with_icon(Request& request) {
  auto state = framework::state<AppState>(request);
  if (!state) return fail(std::move(state.error()));
  auto sys = services_of(request);
  if (!sys) return fail(std::move(sys.error()));
  // The cache is shared by all calls through the application state, so an icon found once can
  // serve later ones. It is handed over unlocked; its lock is taken by calling lock() on it, so do
  // not hold that lock around this call.
  return answer_record(
      foreground_window_info_with_icon(sys->windows, sys->raster, *(*state)->icon_cache));
}

// Tries the stored target first and the foreground window second. With screenshot target 22 and
// paste target 11, window 22 is tried; if that fails, the foreground window comes next and not 11.
Result<Json> capture_focused_window_screenshot(Request& request,
                                               std::optional<bool> prefer_stored) {
  auto state = framework::state<AppState>(request);
  if (!state) return fail(std::move(state.error()));
  auto sys = services_of(request);
  if (!sys) return fail(std::move(sys.error()));
  // An argument the page leaves out counts as true, so only an explicit false skips the stored
  // target.
  if (prefer_stored.value_or(true)) {
    if (auto stored = (*state)->stored_screenshot_or_paste_target()) {
      // The checked variant is needed because the stored window may have closed since it was
      // remembered.
      auto shot = capture_window_png_checked(sys->windows, sys->raster, *stored);
      if (shot) return answer_record(std::move(shot));
      framework::log_warn(kRootTarget, "capture_focused_window_screenshot: stored hwnd failed (" +
                                           shot.error() + "); falling back to foreground");
    }
  }
  // An error from here describes the foreground attempt; the stored window's failure appears only
  // in the log.
  return answer_record(capture_foreground_window_png(sys->windows, sys->raster));
}

Result<Json> capture_window_screenshot_by_hwnd(Request& request, std::int64_t hwnd) {
  auto sys = services_of(request);
  if (!sys) return fail(std::move(sys.error()));
  // The caller named one window, so a zero or dead handle is an error here and there is no
  // fallback to the foreground.
  return answer_record(capture_window_png_checked(sys->windows, sys->raster, hwnd));
}

// The label decides what is saved: the spot for "main", the window's state for "unified". A window
// with another label gets success and nothing is written, so pages may call this without knowing
// which window they are in.
Result<> save_window_state(Request& request) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  if (window->label() == "main") return save_main_window_spot(*window);
  if (window->label() == "unified") return save_unified_window_state(*window);
  return {};
}

Result<> save_main_window_position(Request& request) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  return save_main_window_spot(*window);
}

// Needs the app and not the calling window, so it still works when the window that sent it has
// closed meanwhile.
Result<> update_surface_access(Request& request, SurfaceAccessSettings settings) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  window_manager::update_surface_access(**app, settings);
  return {};
}

Result<> start_mouse_tracking(Request& request) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  // Tracking is started for the calling window, while stopping takes only the app: any page can
  // stop it, even if the window it was started for is gone.
  window_manager::start_mouse_tracking(window->app(), *window);
  return {};
}

Result<> stop_mouse_tracking(Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  window_manager::stop_mouse_tracking(**app);
  return {};
}

using framework::command;

// The answers' types, as `to_json` of the window records writes them.
constexpr std::string_view kScreenshot =
    "{ png_base64: string; app_name: string; window_title: string; width: number; height: number; "
    "hwnd: number | null }";
// Here hwnd may be missing altogether, while a screenshot always has the key and uses null; pages
// must test the two differently.
constexpr std::string_view kWindowInfo =
    "{ window_info: string; app_name: string; window_title: string; icon: string | null; "
    "hwnd?: number }";
// A pair of width and height, in the order in which both bounds commands build their arrays.
constexpr std::string_view kSize = "[number, number]";

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    command<&capture_focused_window_screenshot>("capture_focused_window_screenshot", Runs::Task,   {"preferStoredScreenshot"}, kScreenshot),
    command<&capture_window_screenshot_by_hwnd>("capture_window_screenshot_by_hwnd", Runs::Task,   {"hwnd"},                   kScreenshot),
    command<&get_active_window_title>          ("get_active_window_title",           Runs::Task,   {},                         "string"),
    command<&get_focused_window_info>          ("get_focused_window_info",           Runs::Task,   {},                         "string"),
    command<&get_focused_window_info_with_icon>("get_focused_window_info_with_icon", Runs::Task,   {},                         kWindowInfo),
    command<&get_screen_bounds>                ("get_screen_bounds",                 Runs::Task,   {},                         kSize),
    command<&get_screen_bounds_css>            ("get_screen_bounds_css",             Runs::Task,   {},                         kSize),
    command<&reposition_panel>                 ("reposition_panel",                  Runs::Task,   {"position"}),
    command<&resize_main_panel_dynamic>        ("resize_main_panel_dynamic",         Runs::Task,   {"width", "height", "position", "bottomMargin"}),
    command<&resize_window_for_settings>       ("resize_window_for_settings",        Runs::Task),
    command<&restore_window_from_settings>     ("restore_window_from_settings",      Runs::Task),
    command<&return_focus_to_previous_window>  ("return_focus_to_previous_window",   Runs::Task),
    command<&save_main_window_position>        ("save_main_window_position",         Runs::Task),
    command<&save_window_state>                ("save_window_state",                 Runs::Task),
    command<&set_window_position>              ("set_window_position",               Runs::Task,   {"x", "y"}),
    command<&show_unified_window>              ("show_unified_window",               Runs::Task),
    command<&show_window_without_activating>   ("show_window_without_activating",    Runs::Inside),
    command<&start_mouse_tracking>             ("start_mouse_tracking",              Runs::Task),
    command<&stop_mouse_tracking>              ("stop_mouse_tracking",               Runs::Task),
    command<&update_surface_access>            ("update_surface_access",             Runs::Task,   {"settings"}),
};
// clang-format on

}  // namespace

// The table has static storage, so the span stays valid for the whole run. Argument names in an
// entry match the function's parameters after the request by position: preferStoredScreenshot
// fills prefer_stored. When parameters are reordered or added, change the entry's list in the same
// way.
std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::window_manager
