// Surface access: how the overlay panel is reached (floating, or edge-touch: the pointer resting a
// moment in the middle of a screen edge brings the panel up as a thin strip), the pointer-tracking
// loop that detects that dwell, and the click-through switch of the panel as the pointer enters
// and leaves it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"
#include "window_manager/monitors.hpp"

namespace tarvex::window_manager {

enum class SurfaceMode { EdgeTouch, Floating };
enum class SurfaceEdge { Bottom, Top, Left, Right };
struct SurfaceAccessSettings {
  SurfaceMode mode = SurfaceMode::EdgeTouch;
  SurfaceEdge edge = SurfaceEdge::Bottom;
  std::uint64_t dwell_ms = 500;
  bool operator==(const SurfaceAccessSettings&) const = default;
};
// The record as the pages send it: {"mode", "edge", "dwellMs"} with all three keys (others
// ignored), or [mode, edge, dwellMs]. The error is the reader's text for what is wrong.
Result<SurfaceAccessSettings> surface_access_from_json(const Json& value);
Json to_json(const SurfaceAccessSettings& settings);
// Debug forms of log lines: "SurfaceAccessSettings { mode: EdgeTouch, edge: Bottom, dwell_ms: 500
// }".
std::string debug_text(const SurfaceAccessSettings& settings);
const char* debug_text(SurfaceMode mode);
const char* debug_text(SurfaceEdge edge);
const char* to_text(SurfaceEdge edge);

inline constexpr std::uint64_t kMinDwellMs = 200;
inline constexpr std::uint64_t kMaxDwellMs = 2000;
inline constexpr auto kTrackingPeriod = std::chrono::milliseconds(50);

// The settings every tick reads; edge-touch, bottom, 500 ms at first.
SurfaceAccessSettings surface_access(const framework::AppHandle& app);
// Stores them with the dwell clamped to 200..2000 ms, and logs the change.
void update_surface_access(const framework::AppHandle& app, SurfaceAccessSettings settings);

// Stops a running loop, then starts one bound to `window` (the panel). Each tick (50 ms, the first
// at once) runs the edge detection in edge-touch mode and the click-through switch in both.
void start_mouse_tracking(const framework::AppHandle& app, const framework::Window& window);
void stop_mouse_tracking(const framework::AppHandle& app);
// Whether a loop is running (tests).
bool mouse_tracking_running(const framework::AppHandle& app);

// Turns the panel into the strip at the bottom centre of the monitor `key` names (whatever the
// edge), pinned above the taskbar, interactive, and announces "edge-touch-activated". Does
// nothing, successfully, while the chat-sized panel is open. Errors: the size query's,
// "Failed to pin Edge Touch strip above the taskbar", the show's or the emit's.
Result<> activate_edge_touch_strip(const framework::Window& window, const MonitorInfo& monitor,
                                   const std::string& key, SurfaceEdge edge);

// Where the click-through lines go; standard output unless a test replaces it.
void set_tracking_output(const framework::AppHandle& app, std::function<void(std::string)> sink);

}  // namespace tarvex::window_manager
