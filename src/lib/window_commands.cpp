// The window description and capture commands. Each query blocks on the system for a moment; the
// commands run as tasks, never on the event-loop thread.
#include "lib/window_commands.hpp"

#include <cstdint>

#include "framework/log.hpp"
#include "platform/raster.hpp"
#include "platform/services.hpp"
#include "window_manager/capture.hpp"
#include "window_manager/monitors.hpp"
#include "window_manager/window_info.hpp"

namespace tarvex::lib {

namespace {

using framework::Request;
using framework::Runs;

// Holds references into the application's platform services, not copies, so a value is good only
// while those services live. Each command makes its own for the length of one request.
struct Services {
  const platform::NativeWindows& windows;
  platform::Raster& raster;
};

// Turns a request into the two services the commands work with. A failure to find the application
// passes through with its own error text.
Result<Services> services_of(const Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  const platform::Services& services = (*app)->platform();
  // Both pointers are tested before they are dereferenced below. The text-only commands go through
  // here too, so they also fail when only the raster is absent, although they use just the
  // windows.
  if (!services.native_windows() || !services.raster())
    return fail("The desktop's windows are not available");
  return Services{*services.native_windows(), *services.raster()};
}

Result<Json> answer(Result<std::string> text) {
  if (!text) return fail(std::move(text.error()));
  return Json(std::move(*text));
}

// Works for a record type that has a to_json overload in window_manager. The error is returned
// first, because the record may be dereferenced only on success.
template <class T>
Result<Json> answer_record(Result<T> record) {
  if (!record) return fail(std::move(record.error()));
  // The answer's object has no key order of its own; the pages read the keys by name.
  return Json(window_manager::to_json(*record));
}

Result<Json> get_focused_window_info(Request& request) {
  auto sys = services_of(request);
  if (!sys) return fail(std::move(sys.error()));
  return answer(window_manager::foreground_window_info(sys->windows));
}

Result<Json> get_active_window_title(Request& request) {
  auto sys = services_of(request);
  if (!sys) return fail(std::move(sys.error()));
  return answer(window_manager::foreground_window_title(sys->windows));
}

Result<Json> get_focused_window_info_with_icon(Request& request) {
  // The state is looked up before the services, so when both are absent the page gets the state's
  // error.
  auto state = framework::state<AppState>(request);
  if (!state) return fail(std::move(state.error()));
  auto sys = services_of(request);
  if (!sys) return fail(std::move(sys.error()));
  return answer_record(window_manager::foreground_window_info_with_icon(sys->windows, sys->raster,
                                                                        *(*state)->icon_cache));
}

Result<Json> capture_focused_window_screenshot(Request& request,
                                               std::optional<bool> prefer_stored) {
  auto state = framework::state<AppState>(request);
  if (!state) return fail(std::move(state.error()));
  auto sys = services_of(request);
  if (!sys) return fail(std::move(sys.error()));
  // An argument left out counts as true; only an explicit false goes straight to the foreground
  // window.
  if (prefer_stored.value_or(true)) {
    // The stored target dates from an earlier capture_window_targets call, so its window may have
    // closed since. A failed capture is therefore logged and not returned: a stored 999998 that
    // names no window still ends in a picture of the foreground window.
    if (auto stored = (*state)->stored_screenshot_or_paste_target()) {
      auto shot = window_manager::capture_window_png_checked(sys->windows, sys->raster, *stored);
      if (shot) return answer_record(std::move(shot));
      framework::log_warn(window_manager::kRootTarget,
                          "capture_focused_window_screenshot: stored hwnd failed (" + shot.error() +
                              "); falling back to foreground");
    }
  }
  // Reached when the page declined the stored target, when none is stored, or when its capture
  // failed. In the last case the page sees this call's result, and the stored handle's error is
  // only in the log.
  return answer_record(window_manager::capture_foreground_window_png(sys->windows, sys->raster));
}

// The handle comes from the page and may be anything, hence the checked capture. Unlike the
// focused capture there is no fallback: the page asked for one window, so a handle of 0 or of a
// closed window is an error.
Result<Json> capture_window_screenshot_by_hwnd(Request& request, std::int64_t hwnd) {
  auto sys = services_of(request);
  if (!sys) return fail(std::move(sys.error()));
  return answer_record(window_manager::capture_window_png_checked(sys->windows, sys->raster, hwnd));
}

using framework::command;

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    command<&capture_focused_window_screenshot>("capture_focused_window_screenshot", Runs::Task, {"preferStoredScreenshot"}),
    command<&capture_window_screenshot_by_hwnd>("capture_window_screenshot_by_hwnd", Runs::Task, {"hwnd"}),
    command<&get_active_window_title>          ("get_active_window_title",           Runs::Task),
    command<&get_focused_window_info_with_icon>("get_focused_window_info_with_icon", Runs::Task),
    command<&get_focused_window_info>          ("get_focused_window_info",           Runs::Task),
};
// clang-format on

}  // namespace

std::span<const framework::CommandSpec> window_commands() {
  return kCommands;
}

// Looks at the desktop once, so both targets come from the same view. The targets are stored
// before the key is formed; when the key fails, the call returns an error but the new targets stay
// in the state.
Result<CapturedTargets> capture_window_targets(const framework::AppHandle& app, AppState& state) {
  auto view = window_manager::system_view(app);
  if (!view) return fail(std::move(view.error()));
  const auto targets = window_manager::find_window_targets(*view);
  if (targets.paste) state.paste_target.set(targets.paste);
  if (targets.screenshot) state.screenshot_target.set(targets.screenshot);
  auto key = window_manager::target_window_key(view->windows, targets.paste);
  if (!key) return fail(std::move(key.error()));
  state.paste_target_key.set(*key);
  // The key is moved out only after the state has received it; the other way round the state would
  // store a moved-from string. The screenshot here is what this call found, so it can be empty
  // while the state still keeps an older target.
  return CapturedTargets{targets.screenshot, std::move(*key)};
}

}  // namespace tarvex::lib
