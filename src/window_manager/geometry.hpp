// Monitor geometry the panel's placement rests on: the requested panel size, its physical size,
// the rule that keeps a rectangle visible, and moves only when the window is really elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "framework/window.hpp"
#include "platform/geometry.hpp"

namespace tarvex::window_manager {

inline constexpr std::string_view kTarget = "tarvex_lib::window_manager";
inline constexpr std::string_view kRootTarget = "tarvex_lib";

// The panel's size as the pages last asked for it, in CSS pixels; 76 x 40 (the idle orb) at first.
// Each application keeps its own.
struct CssSize {
  double width = 76;
  double height = 40;
};
CssSize requested_panel_size(const framework::AppHandle& app);
void set_requested_panel_size(const framework::AppHandle& app, CssSize size);
// Only a compact panel's spot is saved or restored: at most 640 x 560 CSS pixels.
bool panel_is_compact(CssSize size);

// A top-left corner in physical pixels, as floating point.
struct SpotPoint {
  double x = 0;
  double y = 0;
};

// The requested size times the window's scale factor, rounded half away from zero and clamped to
// the unsigned 32-bit range. Error: the scale-factor query's.
Result<platform::Size> panel_target_physical_size(const framework::Window& window);

// Whether a monitor layout can be trusted: at least one monitor, each wider and higher than 100 px
// (monitors report tiny sizes while they are being attached).
bool topology_stable(std::span<const platform::Monitor> monitors);

// The top-left corner at which a rectangle lies visibly on a monitor: the given one when at least
// half of it (sized at least 100 x 30) overlaps one monitor, else clamped 16 px inside the primary
// monitor (centred on an axis where it does not fit). Error: "No primary monitor found".
Result<SpotPoint> keep_rect_on_visible_monitor(std::span<const platform::Monitor> monitors,
                                               double x, double y, double width, double height);
// The same with the window's monitors.
Result<SpotPoint> keep_rect_on_visible_monitor(const framework::Window& window, double x, double y,
                                               double width, double height);

// Cut toward zero, limited to the signed 32-bit range; not a number becomes 0.
std::int32_t to_physical_coordinate(double value);

// Moves the window to (x, y) when it is 1 px or more away on either axis; true when it moved.
Result<bool> move_window_if_changed(const framework::Window& window, double x, double y);

// A number as log lines show it: whole numbers without a fraction ("910"), others in their
// shortest form ("910.5").
std::string number_text(double value);

}  // namespace tarvex::window_manager
