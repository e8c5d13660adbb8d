// The conversions of measured values to pixel numbers, as the system's own casts behave: rounding
// halves away from zero, and saturating at the target range instead of overflowing (not a number
// becomes 0). Every placement and capture computation goes through these.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tarvex::platform {

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
inline double round_half_away(double value) {
  return std::round(value);
}

// Cut toward zero into the signed 32-bit range; NaN -> 0, beyond the range -> its nearer end.
inline std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(t);
}

// Cut toward zero into 0 .. 4294967295; NaN and negatives -> 0.
inline std::uint32_t saturate_u32(double value) {
  if (!(value > 0)) return 0;
  const double t = std::trunc(value);
  if (t >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(t);
}

// A 64-bit integer into the signed 32-bit range.
inline std::int32_t clamp_i32(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// CSS pixels times a scale factor, to the nearest whole physical pixel.
inline std::uint32_t physical_length(double css, double scale) {
  return saturate_u32(round_half_away(css * scale));
}
inline std::int32_t physical_coordinate(double css, double scale) {
  return saturate_i32(round_half_away(css * scale));
}

}  // namespace tarvex::platform
