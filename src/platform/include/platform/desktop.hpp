// The desktop as Windows gives it: monitors and top-level windows of this program. One model:
// a change made here, by the framework or directly, raises the same window events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/geometry.hpp"

namespace tarvex::platform {

using WindowId = std::uint64_t;

struct WindowSpec {
  std::string label;
  std::string title;
  std::optional<LogicalPoint> position;  // none: the system picks (centred on the primary)
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool center = false;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool transparent = false;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
};

// Everything the platform knows of one window at a moment.
struct WindowProps {
  std::string label;
  std::string title;
  Point outer_position;  // physical
  Size inner_size;       // physical
  Size outer_size;       // physical; equals inner without decorations
  std::optional<Size> min_inner_size;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool focusable = true;
  bool transparent = false;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool ignore_cursor_events = false;
  std::uint64_t z_order = 0;  // larger is nearer the top
};

enum class WindowEventKind {
  Moved,
  Resized,
  ScaleFactorChanged,
  Focused,
  CloseRequested,
  Destroyed,
  FileDrop,
  ThemeChanged
};

struct WindowEvent {
  WindowId id = 0;
  std::string label;
  WindowEventKind kind = WindowEventKind::Moved;
  Point position;                  // Moved
  Size size;                       // Resized
  double scale_factor = 1;         // ScaleFactorChanged
  bool focused = false;            // Focused
  std::vector<std::string> paths;  // FileDrop
  std::string theme;               // ThemeChanged: "light" or "dark"
};

// Operations that can be made to fail on demand in the sim back-end.
enum class WindowOp {
  Show,
  Hide,
  Minimize,
  Unminimize,
  SetFocus,
  Close,
  SetTitle,
  SetDecorations,
  SetResizable,
  SetAlwaysOnTop,
  SetSkipTaskbar,
  SetIgnoreCursorEvents,
  SetPosition,
  SetSize,
  SetMinSize,
  Center
};

// Thread-safe; never blocks on the framework. Errors are plain texts. Events are delivered
// synchronously on the thread that made the change, after the desktop's lock is released. What
// the user or the system changes by itself (a drag, the close box, a new DPI or theme, dropped
// files) may come on a thread of the desktop's own.
class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  // The monitor holding the window's centre, else the nearest one.
  virtual std::optional<Monitor> monitor_of(WindowId id) const = 0;

  virtual tarvex::Result<WindowId> create_window(const WindowSpec& spec) = 0;
  virtual std::optional<WindowProps> window(WindowId id) const = 0;
  virtual std::vector<WindowId> windows() const = 0;

  virtual tarvex::Result<> show(WindowId id) = 0;
  // Shows the window without giving it the focus.
  virtual tarvex::Result<> show_inactive(WindowId id) = 0;
  virtual tarvex::Result<> hide(WindowId id) = 0;
  virtual tarvex::Result<> minimize(WindowId id) = 0;
  virtual tarvex::Result<> unminimize(WindowId id) = 0;
  virtual tarvex::Result<> set_focus(WindowId id) = 0;
  // Asks to close: raises CloseRequested; the framework then destroys it unless prevented.
  virtual tarvex::Result<> request_close(WindowId id) = 0;
  virtual tarvex::Result<> destroy(WindowId id) = 0;
  virtual tarvex::Result<> set_title(WindowId id, const std::string& title) = 0;
  virtual tarvex::Result<> set_decorations(WindowId id, bool on) = 0;
  virtual tarvex::Result<> set_resizable(WindowId id, bool on) = 0;
  virtual tarvex::Result<> set_always_on_top(WindowId id, bool on) = 0;
  virtual tarvex::Result<> set_skip_taskbar(WindowId id, bool on) = 0;
  virtual tarvex::Result<> set_ignore_cursor_events(WindowId id, bool on) = 0;
  virtual tarvex::Result<> set_outer_position(WindowId id, Point p) = 0;
  virtual tarvex::Result<> set_inner_size(WindowId id, Size s) = 0;
  virtual tarvex::Result<> set_min_inner_size(WindowId id, std::optional<Size> s) = 0;
  // Places the window at the top of the z-order without activating it.
  virtual tarvex::Result<> raise_topmost(WindowId id) = 0;
  // Centres the window in the work area of its monitor. Back-ends override it to fail on demand.
  virtual tarvex::Result<> center(WindowId id) {
    auto props = window(id);
    if (!props) return tarvex::fail("no window with id " + std::to_string(id));
    auto monitor = monitor_of(id);
    if (!monitor) return tarvex::fail("no monitor to centre the window on");
    const Rect& area = monitor->work_area;
    Point p{static_cast<std::int32_t>(
                area.x + (static_cast<std::int64_t>(area.width) - props->outer_size.width) / 2),
            static_cast<std::int32_t>(
                area.y + (static_cast<std::int64_t>(area.height) - props->outer_size.height) / 2)};
    return set_outer_position(id, p);
  }

  // Returns a subscription id; the listener runs for every window event.
  virtual std::uint64_t subscribe(std::function<void(const WindowEvent&)> listener) = 0;
  virtual void unsubscribe(std::uint64_t subscription) = 0;
};

}  // namespace tarvex::platform
