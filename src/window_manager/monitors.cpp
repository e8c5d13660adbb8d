// Monitors and windows as the system reports them, and the rules built on them.
#include "window_manager/monitors.hpp"

#include <algorithm>
#include <cstdlib>

#include "framework/plugins/log.hpp"
#include "platform/utf16.hpp"

namespace tarvex::window_manager {
namespace {

using platform::NativeWindow;

// Reads monitors and windows through the platform interfaces and answers questions about layout,
// position and what is in front. list_monitors is the base for the layout signature, the point
// look-up and the visibility rule, so they share its handling of unreadable monitors. The window
// questions work on a SystemView, which bundles displays, windows, input and a test for the
// program's own windows. That test feeds belongs_to_program, which keeps the program's windows
// from counting as full-screen or external ones. Nothing is cached: each call asks the system
// again.
MonitorInfo info_of(const platform::Monitor& m) {
  return MonitorInfo{m.bounds.x, m.bounds.y, static_cast<std::int32_t>(m.bounds.width),
                     static_cast<std::int32_t>(m.bounds.height), m.primary};
}

// A monitor handle's full rectangle, with the texts of the system's failures.
Result<MonitorRect> rect_of_monitor(const platform::Displays& displays,
                                    std::optional<platform::MonitorHandle> monitor) {
  // An empty handle arrives here when the caller found no window or no monitor for it, so callers
  // need no check of their own.
  if (!monitor) return fail("Invalid monitor handle");
  auto info = displays.monitor_info(*monitor);
  if (!info) return fail("GetMonitorInfoW failed");
  if (info->bounds.width == 0 || info->bounds.height == 0) return fail("Invalid monitor bounds");
  const MonitorInfo m = info_of(*info);
  return MonitorRect{m.x, m.y, m.width, m.height};
}

// These are the classes of the taskbar, its copies on further monitors, and the windows behind the
// desktop. The match is exact, including case.
bool is_shell_class(const std::u16string& cls) {
  return cls == u"Shell_TrayWnd" || cls == u"Shell_SecondaryTrayWnd" || cls == u"Progman" ||
         cls == u"WorkerW";
}

// By process, by root ancestor, or itself.
bool belongs_to_program(const SystemView& system, NativeWindow window) {
  // A process id of 0 is not accepted as a match, so the decision then rests on the handles. The
  // root ancestor catches a child window that runs in another process but sits inside one of the
  // program's windows.
  const std::uint32_t pid = system.windows.window_process_id(window);
  if (pid != 0 && pid == system.windows.current_process_id()) return true;
  if (auto root = system.windows.root_ancestor(window); root && system.is_own(*root)) return true;
  return system.is_own(window);
}

}  // namespace

Result<SystemView> system_view(const framework::AppHandle& app) {
  const platform::Services& services = app.platform();
  if (!services.displays() || !services.native_windows() || !services.input())
    return fail("The desktop's windows are not available");
  // The callback looks the labels up anew on each call, so a window opened or closed after the
  // view was built is still judged correctly.
  return SystemView{*services.displays(), *services.native_windows(), *services.input(),
                    [app](NativeWindow w) { return is_own_window(app, w); }};
}

std::vector<NativeWindow> own_window_handles(const framework::AppHandle& app) {
  std::vector<NativeWindow> out;
  // A label without an open window is skipped, so the result may be shorter than the label list,
  // or empty.
  for (const char* label : kOwnWindowLabels)
    if (auto w = app.window(label)) out.push_back(platform::native_handle(w->id()));
  return out;
}

bool is_own_window(const framework::AppHandle& app, NativeWindow handle) {
  for (NativeWindow own : own_window_handles(app))
    if (own == handle) return true;
  return false;
}

std::string debug_text(const MonitorInfo& m) {
  return "MonitorInfo { x: " + std::to_string(m.x) + ", y: " + std::to_string(m.y) +
         ", width: " + std::to_string(m.width) + ", height: " + std::to_string(m.height) +
         ", is_primary: " + (m.is_primary ? "true" : "false") + " }";
}

const char* to_string(ForegroundKind kind) {
  switch (kind) {
    case ForegroundKind::FullScreen:
      return "full_screen";
    case ForegroundKind::DesktopOrOwn:
      return "desktop_or_own";
    case ForegroundKind::Windowed:
      return "windowed";
  }
  // Reached only by a value outside the enumerators, which then reads as an ordinary window.
  return "windowed";
}

Result<std::vector<MonitorInfo>> list_monitors(const platform::Displays& displays) {
  std::vector<MonitorInfo> out;
  for (platform::MonitorHandle h : displays.enum_monitors()) {
    auto info = displays.monitor_info(h);
    if (!info) continue;  // a monitor that cannot be read is left out, not fatal
    out.push_back(info_of(*info));
  }
  if (out.empty()) return fail("No monitors detected");
  // Grows a box around all monitors, for the log line only. 1920 x 1080 at (0, 0) with 1280 x 1024
  // at (-1280, 0) gives 3200 x 1080 at (-1280, 0). The sums are made in 64 bits so that a far
  // offset plus a width cannot overflow.
  std::int64_t x0 = out[0].x, y0 = out[0].y, x1 = x0 + out[0].width, y1 = y0 + out[0].height;
  for (const auto& m : out) {
    x0 = std::min<std::int64_t>(x0, m.x);
    y0 = std::min<std::int64_t>(y0, m.y);
    x1 = std::max<std::int64_t>(x1, std::int64_t(m.x) + m.width);
    y1 = std::max<std::int64_t>(y1, std::int64_t(m.y) + m.height);
  }
  framework::log_trace(kTarget, "Multi-monitor detected: " + std::to_string(out.size()) +
                                    " monitors, virtual screen: " + std::to_string(x1 - x0) + "x" +
                                    std::to_string(y1 - y0) + " at (" + std::to_string(x0) + ", " +
                                    std::to_string(y0) + ")");
  for (std::size_t i = 0; i < out.size(); ++i)
    framework::log_trace(kTarget, "Monitor " + std::to_string(i) + ": " +
                                      std::to_string(out[i].width) + "x" +
                                      std::to_string(out[i].height) + " at (" +
                                      std::to_string(out[i].x) + ", " + std::to_string(out[i].y) +
                                      ") - Primary: " + (out[i].is_primary ? "true" : "false"));
  return out;
}

std::optional<std::string> monitor_layout_signature(const platform::Displays& displays) {
  auto monitors = list_monitors(displays);
  if (!monitors) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& m : *monitors) {
    // One tiny monitor voids the whole signature, by the same 100 px limit as topology_stable, so
    // a layout still being attached yields no signature to compare.
    if (m.width <= 100 || m.height <= 100) return std::nullopt;
    parts.push_back(std::to_string(m.x) + ":" + std::to_string(m.y) + ":" +
                    std::to_string(m.width) + ":" + std::to_string(m.height) + ":" +
                    (m.is_primary ? "1" : "0"));
  }
  // Sorting makes the signature independent of the order in which monitors are enumerated. Two
  // monitors side by side may give "0:0:1920:1080:1|1920:0:1280:1024:0". The order is textual, not
  // numeric, which is enough because it only has to be repeatable.
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "|") + p;
  return out;
}

Result<MonitorInfo> monitor_at_point(const platform::Displays& displays, double x, double y) {
  auto monitors = list_monitors(displays);
  if (!monitors) return fail(monitors.error());
  // Left and top edges belong to a monitor, right and bottom edges do not, so x = 1920 between two
  // adjoining monitors falls to the right-hand one alone. The far edge is summed as double to
  // avoid integer overflow.
  for (const auto& m : *monitors)
    if (x >= m.x && x < double(m.x) + m.width && y >= m.y && y < double(m.y) + m.height) return m;
  return fail("No monitor contains point (" + number_text(x) + ", " + number_text(y) + ")");
}

Result<SpotPoint> keep_rect_on_visible_monitor(const platform::Displays& displays, double x,
                                               double y, double width, double height) {
  auto monitors = list_monitors(displays);
  if (!monitors) return fail(monitors.error());
  // The shared rule reads only the bounds and the primary flag, so the name, the scale of 1.0 and
  // the other field are mere fillers.
  std::vector<platform::Monitor> list;
  for (const auto& m : *monitors)
    list.push_back(platform::Monitor{"",
                                     platform::Rect{m.x, m.y, static_cast<std::uint32_t>(m.width),
                                                    static_cast<std::uint32_t>(m.height)},
                                     {},
                                     1.0,
                                     m.is_primary});
  return keep_rect_on_visible_monitor(std::span<const platform::Monitor>(list), x, y, width,
                                      height);
}

Result<MonitorRect> monitor_rect_for_window(const SystemView& system,
                                            std::optional<NativeWindow> window) {
  // Without a window the foreground one is used. If there is none either, monitor stays empty and
  // the call ends in "Invalid monitor handle".
  if (!window) window = system.windows.foreground();
  std::optional<platform::MonitorHandle> monitor;
  if (window) monitor = system.displays.monitor_from_window(*window);
  return rect_of_monitor(system.displays, monitor);
}

Result<MonitorRect> monitor_rect_under_cursor(const SystemView& system) {
  auto cursor = system.input.query_cursor();
  if (!cursor) return fail("GetCursorPos failed");
  return rect_of_monitor(system.displays, system.displays.monitor_from_point(*cursor));
}

Result<WindowRect> own_window_rect(const framework::Window& window,
                                   const platform::NativeWindows& windows) {
  auto r = windows.window_rect(platform::native_handle(window.id()));
  if (!r) return fail("GetWindowRect failed");
  return WindowRect{double(r->x), double(r->y), double(r->width), double(r->height)};
}

ForegroundKind foreground_fullscreen_state(const SystemView& system) {
  auto fg = system.windows.foreground();
  if (!fg) return ForegroundKind::DesktopOrOwn;
  // Shell windows are sorted out before measuring, because the desktop itself can cover a whole
  // monitor and would pass as full-screen. A class name that cannot be read skips this test and
  // the later ones decide.
  if (auto cls = system.windows.class_name(*fg, 256); cls && is_shell_class(*cls))
    return ForegroundKind::DesktopOrOwn;
  if (belongs_to_program(system, *fg)) return ForegroundKind::DesktopOrOwn;
  auto monitor = system.displays.monitor_from_window(*fg);
  if (!monitor) return ForegroundKind::Windowed;
  auto info = system.displays.monitor_info(*monitor);
  // Each failed measurement from here on answers Windowed, so FullScreen is reported only when
  // both rectangles were really read.
  if (!info || info->bounds.width == 0 || info->bounds.height == 0) return ForegroundKind::Windowed;
  auto rect = system.windows.window_rect(*fg);
  if (!rect) return ForegroundKind::Windowed;
  // Each of the four edges may differ by up to 2 px. On a 1920 x 1080 monitor at (0, 0), a window
  // at (-1, -1) sized 1922 x 1082 still covers it, while one ending at 1040 above a taskbar misses
  // the bottom edge by 40 and is windowed.
  auto near = [](std::int64_t a, std::int64_t b) { return std::llabs(a - b) <= 2; };
  const platform::Rect& m = info->bounds;
  const bool covers = near(rect->x, m.x) && near(rect->y, m.y) &&
                      near(std::int64_t(rect->x) + rect->width, std::int64_t(m.x) + m.width) &&
                      near(std::int64_t(rect->y) + rect->height, std::int64_t(m.y) + m.height);
  return covers ? ForegroundKind::FullScreen : ForegroundKind::Windowed;
}

std::optional<NativeWindow> foreground_external_window(const SystemView& system) {
  auto fg = system.windows.foreground();
  // Only the program's own windows are turned away; shell windows are not filtered as in
  // foreground_fullscreen_state.
  if (!fg || belongs_to_program(system, *fg)) return std::nullopt;
  return fg;
}

std::optional<NativeWindow> external_window_under_cursor(const SystemView& system) {
  if (auto cursor = system.input.query_cursor()) {
    if (auto hit = system.windows.window_from_point(*cursor)) {
      // The hit may be a control deep inside a window, so its root is taken; a hit without a known
      // root stands for itself.
      NativeWindow root = system.windows.root_ancestor(*hit).value_or(*hit);
      if (!belongs_to_program(system, root)) return root;
    }
  }
  // Taken when the cursor cannot be read, nothing lies under it, or the window there is the
  // program's own, such as the panel.
  return foreground_external_window(system);
}

}  // namespace tarvex::window_manager
