// The window manager's commands. All but `show_window_without_activating` run as tasks, so their
// window operations are posted to the event loop and awaited.
#include "window_manager/commands.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/plugins/log.hpp"
#include "platform/native_windows.hpp"
#include "window_manager/core_access.hpp"
#include "window_manager/geometry.hpp"
#include "window_manager/panel.hpp"
#include "window_manager/visibility.hpp"
#include "window_manager/window_state.hpp"

namespace tarvex::window_manager {

namespace {

using framework::Request;
using framework::Runs;

// The window whose page invoked the command.
Result<framework::Window> calling_window(const Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  auto window = (*app)->window(request.window_label);
  if (!window) return fail("window `" + request.window_label + "` no longer exists");
  return *window;
}

Result<> resize_main_panel_dynamic(Request& request, double width, double height,
                                   std::string position,
                                   std::optional<std::int32_t> bottom_margin) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  auto& time = window->app().runtime().time();
  const SteadyTime started = time.steady_now();
  const std::string target = number_text(width) + "x" + number_text(height) + " CSS";
  framework::log_info(kRootTarget, "[EDGE_TOUCH][RUST] resize command started: target=" + target +
                                       " position=" + position +
                                       " bottom_margin=" + margin_text(bottom_margin));
  auto resized = resize_main_panel(*window, width, height, position, bottom_margin);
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
  return window_manager::show_unified_window(**app);
}

Result<> show_window_without_activating(Request& request) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  return show_without_activating(*window);
}

Result<> return_focus_to_previous_window(Request& request) {
  auto access = framework::state<CoreAccess>(request);
  if (!access) return fail(std::move(access.error()));
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  auto main = (*app)->window("main");
  if (!main) return {};
  (void)(*app)->emit("return-to-idle", nullptr);
  auto windows = (*app)->platform().native_windows();
  if (!windows) return fail("The desktop's windows are not available");
  const platform::NativeWindow panel = platform::native_handle(main->id());
  if (windows->foreground() != panel) return {};
  const auto target = (*access)->paste_target ? (*access)->paste_target() : std::nullopt;
  if (!target || *target == panel) return {};
  (void)windows->set_foreground(*target);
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
  if (auto placed = place_panel_at_position(*window, position); !placed) return placed;
  if ((*access)->set_panel_position) (*access)->set_panel_position(std::move(position));
  return {};
}

Result<> resize_window_for_settings(Request& request) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  return enter_settings_window_mode(*window);
}

Result<> restore_window_from_settings(Request& request) {
  auto access = framework::state<CoreAccess>(request);
  if (!access) return fail(std::move(access.error()));
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  const std::string name =
      (*access)->panel_position ? (*access)->panel_position() : std::string("bottom-center");
  return leave_settings_window_mode(*window, name);
}

Result<> set_window_position(Request& request, double x, double y) {
  auto window = calling_window(request);
  if (!window) return fail(std::move(window.error()));
  return window->set_position(
      platform::Point{to_physical_coordinate(x), to_physical_coordinate(y)});
}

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
  const double w = area.width / *scale, h = area.height / *scale;
  framework::log_debug(kRootTarget, "Screen bounds: " + std::to_string(area.width) + "x" +
                                        std::to_string(area.height) + " physical, " +
                                        number_text(w) + "x" + number_text(h) +
                                        " CSS (scale: " + number_text(*scale) + ")");
  return Json::array({w, h});
}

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

using framework::command;

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    command<&get_screen_bounds_css>          ("get_screen_bounds_css",           Runs::Task),
    command<&get_screen_bounds>              ("get_screen_bounds",               Runs::Task),
    command<&reposition_panel>               ("reposition_panel",                Runs::Task,   {"position"}),
    command<&resize_main_panel_dynamic>      ("resize_main_panel_dynamic",       Runs::Task,   {"width", "height", "position", "bottomMargin"}),
    command<&resize_window_for_settings>     ("resize_window_for_settings",      Runs::Task),
    command<&restore_window_from_settings>   ("restore_window_from_settings",    Runs::Task),
    command<&return_focus_to_previous_window>("return_focus_to_previous_window", Runs::Task),
    command<&save_main_window_position>      ("save_main_window_position",       Runs::Task),
    command<&save_window_state>              ("save_window_state",               Runs::Task),
    command<&set_window_position>            ("set_window_position",             Runs::Task,   {"x", "y"}),
    command<&show_unified_window>            ("show_unified_window",             Runs::Task),
    command<&show_window_without_activating> ("show_window_without_activating",  Runs::Inside),
};
// clang-format on

}  // namespace

std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::window_manager
