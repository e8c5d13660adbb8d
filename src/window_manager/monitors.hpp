// The system's view of monitors and windows that placement and capture rest on: the monitor list
// and its layout signature, the monitor at a point or of a window or under the pointer, which
// windows are this program's own, and the classification of the foreground window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"
#include "platform/displays.hpp"
#include "platform/input.hpp"
#include "platform/native_windows.hpp"
#include "window_manager/geometry.hpp"

namespace tarvex::window_manager {

// The labels of this program's windows, in the order they are tested.
inline constexpr const char* kOwnWindowLabels[] = {"main", "unified", "context_notification",
                                                   "notification", "region_capture"};

// What these rules read: the system's services and a test for this program's own windows.
struct SystemView {
  const platform::Displays& displays;
  const platform::NativeWindows& windows;
  const platform::Input& input;
  std::function<bool(platform::NativeWindow)> is_own;
};

// The app's system services with its own windows as the test. Error: a service is missing.
Result<SystemView> system_view(const framework::AppHandle& app);

// The handles of the program's windows that exist, in label order.
std::vector<platform::NativeWindow> own_window_handles(const framework::AppHandle& app);
// Whether the handle is one of the program's windows.
bool is_own_window(const framework::AppHandle& app, platform::NativeWindow handle);

// One monitor's full rectangle (never the work area), physical pixels.
struct MonitorInfo {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool is_primary = false;
  bool operator==(const MonitorInfo&) const = default;
};
// As log lines print it: MonitorInfo { x: 0, y: 0, width: 1920, height: 1080, is_primary: true }.
std::string debug_text(const MonitorInfo& m);

struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const MonitorRect&) const = default;
};

struct WindowRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

enum class ForegroundKind { FullScreen, DesktopOrOwn, Windowed };
const char* to_string(ForegroundKind kind);

// Monitors in enumeration order, skipping any whose information cannot be read. Error:
// "No monitors detected".
Result<std::vector<MonitorInfo>> list_monitors(const platform::Displays& displays);
// "x:y:w:h:1|..." sorted; none when the list cannot be read or a monitor is 100 px or less.
std::optional<std::string> monitor_layout_signature(const platform::Displays& displays);
// The first monitor holding the point (right and bottom edges excluded). Error:
// "No monitor contains point ({x}, {y})", or the list's.
Result<MonitorInfo> monitor_at_point(const platform::Displays& displays, double x, double y);
// `keep_rect_on_visible_monitor` over the system's monitor list. Errors: the list's, then
// "No primary monitor found".
Result<SpotPoint> keep_rect_on_visible_monitor(const platform::Displays& displays, double x,
                                               double y, double width, double height);

// The nearest monitor of the window (the foreground one when none is given). Errors:
// "Invalid monitor handle", "GetMonitorInfoW failed", "Invalid monitor bounds".
Result<MonitorRect> monitor_rect_for_window(const SystemView& system,
                                            std::optional<platform::NativeWindow> window);
// The monitor nearest the pointer. Errors: "GetCursorPos failed" and those above.
Result<MonitorRect> monitor_rect_under_cursor(const SystemView& system);

// The window's outer rectangle. Errors: "GetWindowRect failed".
Result<WindowRect> own_window_rect(const framework::Window& window,
                                   const platform::NativeWindows& windows);

// Never fails: what cannot be measured counts as windowed.
ForegroundKind foreground_fullscreen_state(const SystemView& system);
// The foreground window unless it is this program's (by process, root or itself).
std::optional<platform::NativeWindow> foreground_external_window(const SystemView& system);
// The root of the window under the pointer unless it is this program's; else the foreground
// external window.
std::optional<platform::NativeWindow> external_window_under_cursor(const SystemView& system);

}  // namespace tarvex::window_manager
