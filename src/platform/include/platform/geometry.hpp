// Plain geometry shared by the platform and the framework: physical pixels unless named logical.
#pragma once

#include <cstdint>
#include <string>

namespace tarvex::platform {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
  bool contains(Point p) const {
    return p.x >= x && p.y >= y && p.x < x + static_cast<std::int64_t>(width) &&
           p.y < y + static_cast<std::int64_t>(height);
  }
};
struct LogicalPoint {
  double x = 0;
  double y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Monitor {
  std::string name;
  Rect bounds;     // physical
  Rect work_area;  // physical, bounds less the taskbar
  double scale_factor = 1.0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

}  // namespace tarvex::platform
