// The simulated desktop's layout facts that need no drawing: the program itself reads them.
#include "platform/sim/sim_paint.hpp"

#include <charconv>
#include <cstdint>
#include <string>

namespace tarvex::platform::sim {

// Turns a monitor's bounds and work area into a one-line text label and the rectangle its taskbar
// takes. Both functions work from their arguments alone and keep no state.
std::string monitor_label(const Monitor& m, bool info_fails) {
  // The scale as the page's script prints a number: the shortest form that reads back the same.
  char scale[32];
  auto end = std::to_chars(scale, scale + sizeof scale, m.scale_factor).ptr;
  std::string flags;
  if (m.primary) flags = "primary";
  if (info_fails) flags += std::string(flags.empty() ? "" : ", ") + "info unreadable";
  return m.name + " " + std::to_string(m.bounds.width) + "\u00d7" +
         std::to_string(m.bounds.height) + " at (" + std::to_string(m.bounds.x) + ", " +
         std::to_string(m.bounds.y) + ") @" + std::string(scale, end) +
         (flags.empty() ? "" : " \u00b7 " + flags);
}

// Whatever the work area leaves free along one side of the bounds is a candidate, and the largest
// wins. A 1280 by 720 monitor at the origin with a work area 680 high gives x 0, y 680, 1280 by
// 40.
Rect taskbar_strip(const Monitor& m) {
  const Rect& b = m.bounds;
  const Rect& w = m.work_area;
  // Summed in 64 bits, since a signed origin plus an unsigned size can leave the 32-bit range.
  const std::int64_t bx1 = b.x + std::int64_t(b.width), by1 = b.y + std::int64_t(b.height);
  const std::int64_t wx1 = w.x + std::int64_t(w.width), wy1 = w.y + std::int64_t(w.height);
  struct Strip {
    std::int64_t x, y, w, h;
  };
  const Strip strips[] = {{b.x, wy1, b.width, by1 - wy1},
                          {b.x, b.y, b.width, std::int64_t(w.y) - b.y},
                          {b.x, b.y, std::int64_t(w.x) - b.x, b.height},
                          {wx1, b.y, bx1 - wx1, b.height}};
  const Strip* best = nullptr;
  // Sides with no gap have a zero or negative size and drop out; on equal areas the earlier entry
  // stays.
  for (const Strip& s : strips)
    if (s.w > 0 && s.h > 0 && (!best || s.w * s.h > best->w * best->h)) best = &s;
  if (!best) return {};
  return Rect{static_cast<std::int32_t>(best->x), static_cast<std::int32_t>(best->y),
              static_cast<std::uint32_t>(best->w), static_cast<std::uint32_t>(best->h)};
}

}  // namespace tarvex::platform::sim
