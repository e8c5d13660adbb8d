// Monitor geometry and the requested panel size.
#include "window_manager/geometry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "framework/app.hpp"
#include "framework/plugins/log.hpp"
#include "platform/numeric.hpp"
#include "window_manager/app_local.hpp"

namespace tarvex::window_manager {

namespace {

// Holds the panel size each application last asked for and turns sizes and coordinates into window
// placement. A stored CSS size is read back by panel_target_physical_size, which scales it by the
// window's own factor. For positions, one overload of keep_rect_on_visible_monitor fetches the
// window's monitors and hands them to the other, which picks the corner without touching the
// window. move_window_if_changed is the step here that really moves something. The stored size is
// shared between callers, so both accessors take its mutex.
struct RequestedPanelSize {
  std::mutex mu;
  CssSize size;  // guarded by mu
};

// Intervals that lie apart give a negative difference, raised here to 0. Without that floor, a
// rectangle apart on both axes would multiply two negatives into a positive area.
double overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

CssSize requested_panel_size(const framework::AppHandle& app) {
  auto& requested = app_local<RequestedPanelSize>(app);
  std::lock_guard lock(requested.mu);
  return requested.size;
}

void set_requested_panel_size(const framework::AppHandle& app, CssSize size) {
  auto& requested = app_local<RequestedPanelSize>(app);
  std::lock_guard lock(requested.mu);
  requested.size = size;
}

bool panel_is_compact(CssSize size) {
  return size.width <= 640 && size.height <= 560;
}

Result<platform::Size> panel_target_physical_size(const framework::Window& window) {
  const CssSize css = requested_panel_size(window.app());
  auto scale = window.scale_factor();
  if (!scale) return fail(scale.error());
  return platform::Size{platform::physical_length(css.width, *scale),
                        platform::physical_length(css.height, *scale)};
}

bool topology_stable(std::span<const platform::Monitor> monitors) {
  // all_of is true for an empty range, so an empty list needs its own answer.
  if (monitors.empty()) return false;
  return std::all_of(monitors.begin(), monitors.end(), [](const platform::Monitor& m) {
    return m.bounds.width > 100 && m.bounds.height > 100;
  });
}

Result<SpotPoint> keep_rect_on_visible_monitor(std::span<const platform::Monitor> monitors,
                                               double x, double y, double width, double height) {
  const double w = std::max(width, 100.0);
  const double h = std::max(height, 30.0);
  for (const auto& m : monitors) {
    const double mx = m.bounds.x, my = m.bounds.y;
    // Each monitor is judged alone. A 400 x 100 window at x = -100 shows 300 x 100 = 30000 on a
    // monitor starting at 0, above the 20000 needed, and stays; at x = -250 it shows 15000 and
    // does not.
    const double area =
        overlap(x, x + w, mx, mx + m.bounds.width) * overlap(y, y + h, my, my + m.bounds.height);
    if (area >= 0.5 * w * h) {
      framework::log_debug(kTarget, "Window at (" + number_text(x) + ", " + number_text(y) +
                                        ") has good overlap with a monitor, keeping position");
      return SpotPoint{x, y};
    }
  }
  framework::log_debug(kTarget, "Window at (" + number_text(x) + ", " + number_text(y) +
                                    ") is not properly visible, repositioning");
  if (monitors.empty()) return fail("No primary monitor found");
  // The first monitor stands in when none carries the primary flag.
  const platform::Monitor* primary = &monitors.front();
  for (const auto& m : monitors) {
    if (m.primary) {
      primary = &m;
      break;
    }
  }
  // On an axis from 0 to 1920, a 400 wide window at 1800 goes to 1504, leaving 16 px at the right.
  // A 1900 wide one exceeds 1888 and is centred at 10.
  auto fit = [](double pos, double size, double start, double extent) {
    if (size > extent - 32) return start + (extent - size) / 2;
    return std::min(std::max(pos, start + 16), start + extent - size - 16);
  };
  const SpotPoint out{fit(x, w, primary->bounds.x, primary->bounds.width),
                      fit(y, h, primary->bounds.y, primary->bounds.height)};
  framework::log_debug(kTarget, "Repositioned window from (" + number_text(x) + ", " +
                                    number_text(y) + ") to (" + number_text(out.x) + ", " +
                                    number_text(out.y) + ") on primary monitor");
  return out;
}

Result<SpotPoint> keep_rect_on_visible_monitor(const framework::Window& window, double x, double y,
                                               double width, double height) {
  auto monitors = window.available_monitors();
  if (!monitors) return fail(monitors.error());
  return keep_rect_on_visible_monitor(*monitors, x, y, width, height);
}

std::int32_t to_physical_coordinate(double value) {
  return platform::saturate_i32(value);
}

Result<bool> move_window_if_changed(const framework::Window& window, double x, double y) {
  auto current = window.outer_position();
  if (!current) return fail(current.error());
  // False means already in place, not failure.
  if (std::abs(x - current->x) < 1 && std::abs(y - current->y) < 1) return false;
  auto moved =
      window.set_position(platform::Point{to_physical_coordinate(x), to_physical_coordinate(y)});
  if (!moved) return fail(moved.error());
  return true;
}

std::string number_text(double value) {
  // The 1e15 limit keeps the cast within long long.
  if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  // to_chars writes no terminator, so the end pointer sets the length; 64 bytes hold the shortest
  // form of every double.
  return std::string(buf, r.ptr);
}

}  // namespace tarvex::window_manager
