// Sizing and named spots of the overlay panel.
#include "window_manager/panel.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "framework/app.hpp"
#include "framework/plugins/log.hpp"
#include "platform/numeric.hpp"
#include "window_manager/geometry.hpp"
#include "window_manager/monitors.hpp"

namespace tarvex::window_manager {

namespace {

std::string fixed(double value, int digits) {
  // snprintf cuts the text to the buffer if a number is too long, and always terminates it.
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string size_text(double w, double h) {
  return number_text(w) + "x" + number_text(h);
}

std::string point_text(double x, double y) {
  return "(" + number_text(x) + ", " + number_text(y) + ")";
}

// The start time must come from the same runtime clock. Part milliseconds are dropped, so 1.9 ms
// logs as 1.
long long elapsed_ms(const framework::AppHandle& app, SteadyTime since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(app.runtime().time().steady_now() -
                                                               since)
      .count();
}

// The work area of the monitor nearest to the given monitor's centre.
Result<platform::Rect> work_area_near(const platform::Displays& displays, const MonitorInfo& m) {
  // MonitorInfo carries no work area, so the monitor has to be found again through a point. Its
  // centre lies well inside it, even with negative coordinates: x -1280 and width 1280 give -640.
  const platform::Point centre{m.x + m.width / 2, m.y + m.height / 2};
  auto handle = displays.monitor_from_point(centre);
  if (!handle) return fail("MonitorFromPoint failed");
  auto info = displays.monitor_info(*handle);
  if (!info) return fail("GetMonitorInfoW failed");
  if (info->work_area.width < 1 || info->work_area.height < 1)
    return fail("Invalid monitor work area");
  return info->work_area;
}

Result<> apply_frame(const framework::Window& window, double x, double y, platform::Size size,
                     bool flush) {
  // The steps stop at the first failure and earlier ones are not undone, so after an error the
  // window may already have moved.
  if (!window.set_position(platform::Point{to_physical_coordinate(x), to_physical_coordinate(y)}) ||
      !window.set_size(size)) {
    return fail("Failed to resize and position the main panel");
  }
  // Flush with the monitor's bottom: also the top of the always-on-top band, and shown.
  if (flush && (!window.raise_topmost() || !window.show_inactive()))
    return fail("Failed to resize and position the main panel");
  return {};
}

}  // namespace

// The primary monitor's work area is preferred, then its full screen size. The framework's own
// monitor query is used only when the display service is absent. A zero size, not an error, means
// nothing was found. Only the size is returned, without the area's origin.
platform::Size work_area_size(const framework::Window& window) {
  auto displays = window.app().platform().displays();
  if (displays) {
    if (auto area = displays->primary_work_area()) return {area->width, area->height};
    return displays->primary_screen_size();
  }
  auto primary = window.primary_monitor();
  if (primary && *primary) return {(*primary)->work_area.width, (*primary)->work_area.height};
  return {};
}

// Zero and absent must stay distinct in the log, because resize_main_panel places the panel
// differently for each.
std::string margin_text(std::optional<std::int32_t> margin) {
  return margin ? "Some(" + std::to_string(*margin) + ")" : "None";
}

// True means the window was moved and resized, false that it was close enough and left alone.
Result<bool> repair_main_panel_size(const framework::Window& window) {
  auto target = panel_target_physical_size(window);
  if (!target) return fail(target.error());
  auto current = window.outer_size();
  if (!current) return fail(current.error());
  const double tw = target->width, th = target->height;
  const double cw = current->width, ch = current->height;
  // Differences of up to 2 pixels each way are accepted: 302x98 passes for a target of 300x100,
  // 303x100 is repaired.
  if (std::abs(tw - cw) <= 2 && std::abs(th - ch) <= 2) return false;
  auto position = window.outer_position();
  if (!position) return fail(position.error());
  auto scale = window.scale_factor();
  // The scale is wanted only for this log line, so a failed read prints 1.00 and does not stop the
  // repair.
  framework::log_info(kTarget, "Restoring main panel size to " + size_text(tw, th) +
                                   " physical (was " + size_text(cw, ch) + ", scale " +
                                   fixed(scale ? *scale : 1.0, 2) + ")");
  // The panel grows and shrinks around the middle of its bottom edge.
  const double x = platform::round_half_away(position->x + cw / 2 - tw / 2);
  // A 300x80 window at (800, 900) restored to 400x120 goes to (750, 860), so its middle stays at x
  // 950 and its bottom at 980.
  const double y = platform::round_half_away(position->y + ch - th);
  if (auto r = window.set_position(
          platform::Point{to_physical_coordinate(x), to_physical_coordinate(y)});
      !r) {
    return fail(r.error());
  }
  if (auto r = window.set_size(*target); !r) return fail(r.error());
  return true;
}

// Any name other than the two tested means bottom right. With a work area of 1920x1040 and a
// 300x80 panel, x is 16, 810 or 1604 and y is 944. The current outer size is used, so a resize has
// to come before this call.
Result<> place_panel_at_position(const framework::Window& window, const std::string& name) {
  const platform::Size area = work_area_size(window);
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
  auto kept = keep_rect_on_visible_monitor(window, x, y, w, h);
  if (!kept) return fail(kept.error());
  return window.set_position(
      platform::Point{to_physical_coordinate(kept->x), to_physical_coordinate(kept->y)});
}

// Without a margin the panel grows or shrinks in place, holding its bottom edge and the side or
// middle that the position names. With a margin the name is only logged, and the panel is centred
// at the bottom of the monitor that holds its centre.
Result<> resize_main_panel(const framework::Window& window, double width, double height,
                           const std::string& position, std::optional<std::int32_t> bottom_margin) {
  const framework::AppHandle app = window.app();
  const SteadyTime started = app.runtime().time().steady_now();
  framework::log_info(
      kTarget, "[EDGE_TOUCH][RUST] resize geometry started: target=" + size_text(width, height) +
                   " CSS position=" + position + " bottom_margin=" + margin_text(bottom_margin));
  // The request is recorded in CSS pixels before any step that can fail, so it stands even if this
  // resize returns an error.
  set_requested_panel_size(app, {std::max(width, 1.0), std::max(height, 1.0)});
  auto scale = window.scale_factor();
  if (!scale) return fail(scale.error());
  const platform::Size target{platform::physical_length(width, *scale),
                              platform::physical_length(height, *scale)};
  const double pw = target.width, ph = target.height;
  auto pos = window.outer_position();
  if (!pos) return fail(pos.error());
  auto size = window.outer_size();
  if (!size) return fail(size.error());
  const double px = pos->x, py = pos->y, cw = size->width, ch = size->height;
  framework::log_info(kTarget, "[EDGE_TOUCH][RUST] resize current HWND: pos=" + point_text(px, py) +
                                   " size=" + size_text(cw, ch) +
                                   " physical scale=" + fixed(*scale, 3));
  std::optional<MonitorInfo> monitor;
  double x, y;
  if (!bottom_margin) {
    // For a 300x80 window at (800, 900) going to 400x120, y becomes 860 and the bottom stays at
    // 980. The new x is 800 for bottom-left, 750 for bottom-center and 700 otherwise.
    y = py + ch - ph;
    if (position == "bottom-left") {
      x = px;
    } else if (position == "bottom-center") {
      x = px + cw / 2 - pw / 2;
    } else {
      x = px + cw - pw;
    }
  } else {
    auto displays = app.platform().displays();
    if (!displays) return fail("MonitorFromPoint failed");
    // The centre of the window as it is now, before resizing, picks the monitor; if it lies on
    // none, the resize fails here with the window untouched.
    auto holding = monitor_at_point(*displays, px + cw / 2, py + ch / 2);
    if (!holding) return fail(holding.error());
    monitor = *holding;
    platform::Rect area{holding->x, holding->y, static_cast<std::uint32_t>(holding->width),
                        static_cast<std::uint32_t>(holding->height)};
    // A margin of zero means the monitor's true bottom edge, so the full rectangle is kept; any
    // other margin is measured from the work area. On a 1920x1080 monitor whose work area is 1040
    // high, a panel 120 high gets y 960 for margin 0 and 910 for margin 10.
    if (*bottom_margin != 0) {
      auto work = work_area_near(*displays, *holding);
      if (!work) return fail(work.error());
      area = *work;
    }
    // A panel anchored to the bottom is always centred on its monitor.
    x = area.x + (static_cast<double>(area.width) - pw) / 2;
    // Converting the unsigned height to double first keeps a negative origin, as on a monitor
    // above or left of the primary, from wrapping to a huge number.
    y = area.y + static_cast<double>(area.height) - ph - *bottom_margin;
  }
  // Both ways of placing pass through this check, so the final spot can differ from the one
  // computed above.
  auto kept = keep_rect_on_visible_monitor(window, x, y, pw, ph);
  if (!kept) return fail(kept.error());
  framework::log_info(kTarget,
                      "[EDGE_TOUCH][RUST] resize target HWND: pos=" + point_text(kept->x, kept->y) +
                          " size=" + size_text(pw, ph) + " physical monitor=" +
                          (monitor ? "Some(" + debug_text(*monitor) + ")" : "None"));
  // The presence test comes first because an absent margin must not be read, and absent does not
  // count as flush.
  const bool flush = bottom_margin && *bottom_margin == 0;
  if (auto applied = apply_frame(window, kept->x, kept->y, target, flush); !applied) return applied;
  framework::log_info(kTarget, "[EDGE_TOUCH][RUST] SetWindowPos applied: pos=" +
                                   point_text(kept->x, kept->y) + " size=" + size_text(pw, ph) +
                                   " elapsed_ms=" + std::to_string(elapsed_ms(app, started)));
  return {};
}

Result<> enter_settings_window_mode(const framework::Window& window) {
  const platform::Size area = work_area_size(window);
  // Signed 64-bit values let the subtractions below go negative on a small area instead of
  // wrapping; the result is then clamped to the range of a coordinate.
  const std::int64_t W = area.width, H = area.height;
  if (auto r = window.set_size(platform::Size{750, 650}); !r) return r;
  // The window sits 10 pixels from the right and 60 from the bottom: a work area of 1920x1040
  // gives (1160, 330).
  if (auto r = window.set_position(platform::Point{platform::clamp_i32(W - 750 - 10),
                                                   platform::clamp_i32(H - 650 - 50 - 10)});
      !r)
    return r;
  if (auto r = window.set_resizable(true); !r) return r;
  if (auto r = window.set_decorations(true); !r) return r;
  // The minimum is below the 750x650 set above, so it does not force another resize.
  if (auto r = window.set_min_size(platform::Size{700, 600}); !r) return r;
  if (auto r = window.set_always_on_top(false); !r) return r;
  return window.set_skip_taskbar(false);
}

Result<> leave_settings_window_mode(const framework::Window& window, const std::string& name) {
  if (auto r = window.set_decorations(false); !r) return r;
  if (auto r = window.set_resizable(false); !r) return r;
  // The minimum of 700x600 set for settings has to go before the panel's size is restored below.
  if (auto r = window.set_min_size(std::nullopt); !r) return r;
  if (auto r = window.set_always_on_top(true); !r) return r;
  if (auto r = window.set_skip_taskbar(true); !r) return r;
  // The repair compares outer sizes, so the decorations must already be off. It also has to
  // precede the placement, which computes the spot from the window's size. Whether anything was
  // resized does not matter here; only an error stops the placement.
  if (auto r = repair_main_panel_size(window); !r) return fail(r.error());
  return place_panel_at_position(window, name);
}

}  // namespace tarvex::window_manager
