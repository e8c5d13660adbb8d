// Sizing and named spots of the overlay panel.
#include "window_manager/panel.hpp"

#include "platform/numeric.hpp"

#include <cmath>
#include <cstdio>

#include "framework/plugins/log.hpp"
#include "window_manager/geometry.hpp"

namespace tarvex::window_manager {

Result<bool> repair_main_panel_size(const framework::Window& window) {
  auto target = panel_target_physical_size(window);
  if (!target) return fail(target.error());
  auto current = window.outer_size();
  if (!current) return fail(current.error());
  const double tw = target->width, th = target->height;
  const double cw = current->width, ch = current->height;
  if (std::abs(tw - cw) <= 2 && std::abs(th - ch) <= 2) return false;
  auto position = window.outer_position();
  if (!position) return fail(position.error());
  auto scale = window.scale_factor();
  char scale_text[32];
  std::snprintf(scale_text, sizeof scale_text, "%.2f", scale ? *scale : 1.0);
  framework::log_info(kTarget, "Restoring main panel size to " + std::to_string(target->width) +
                                   "x" + std::to_string(target->height) + " physical (was " +
                                   std::to_string(current->width) + "x" +
                                   std::to_string(current->height) + ", scale " + scale_text + ")");
  // The panel grows and shrinks around the middle of its bottom edge.
  const double x = platform::round_half_away(position->x + cw / 2 - tw / 2);
  const double y = platform::round_half_away(position->y + ch - th);
  if (auto r = window.set_position(
          platform::Point{to_physical_coordinate(x), to_physical_coordinate(y)});
      !r) {
    return fail(r.error());
  }
  if (auto r = window.set_size(*target); !r) return fail(r.error());
  return true;
}

Result<> place_panel_at_position(const framework::Window& window, const std::string& name) {
  auto primary = window.primary_monitor();
  if (!primary) return fail(primary.error());
  if (!*primary) return fail("No primary monitor found");
  // The work area when the system gives one, else the whole screen.
  const platform::Monitor& monitor = **primary;
  const platform::Rect area = monitor.work_area.width > 0 && monitor.work_area.height > 0
                                  ? monitor.work_area
                                  : monitor.bounds;
  auto size = window.outer_size();
  if (!size) return fail(size.error());
  const double W = area.width, H = area.height, w = size->width, h = size->height;
  double x;
  if (name == "bottom-left") {
    x = 16;
  } else if (name == "bottom-center") {
    x = (W - w) / 2;
  } else {
    x = W - w - 16;
  }
  const double y = H - h - 16;
  auto kept = keep_rect_on_visible_monitor(window, area.x + x, area.y + y, w, h);
  if (!kept) return fail(kept.error());
  return window.set_position(
      platform::Point{to_physical_coordinate(kept->x), to_physical_coordinate(kept->y)});
}

}  // namespace tarvex::window_manager
