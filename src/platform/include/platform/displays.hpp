// Display monitors as the system enumerates them: handles in enumeration order, each monitor's
// rectangle, work area, primary flag and scale, and the nearest-monitor look-ups.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "platform/geometry.hpp"

namespace tarvex::platform {

// A window handle's numeric value, as the system gives it; 0 is never a window.
using NativeWindow = std::int64_t;
// A monitor handle; valid until the monitor layout changes.
using MonitorHandle = std::uint64_t;

// Thread-safe; nothing blocks. Coordinates are physical pixels of the virtual screen, whose
// origin is the primary monitor's top-left corner (other monitors may lie at negative ones).
class Displays {
 public:
  virtual ~Displays() = default;

  // Every attached monitor, in the order the system enumerates them.
  virtual std::vector<MonitorHandle> enum_monitors() const = 0;
  // Error: the monitor's information cannot be read (a stale handle, or a failing driver).
  virtual Result<Monitor> monitor_info(MonitorHandle monitor) const = 0;
  // The monitor containing the point, else the one nearest to it; none without monitors.
  virtual std::optional<MonitorHandle> monitor_from_point(Point p) const = 0;
  // The monitor with the largest share of the window's rectangle, else the nearest; none for a
  // handle that is no window.
  virtual std::optional<MonitorHandle> monitor_from_window(NativeWindow window) const = 0;
  // The primary monitor's work area. Error: it cannot be read.
  virtual Result<Rect> primary_work_area() const = 0;
  // The primary monitor's size; 0 x 0 when there is none.
  virtual Size primary_screen_size() const = 0;
};

}  // namespace tarvex::platform
