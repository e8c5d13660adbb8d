// Sizing and named spots of the overlay panel (window `main`), and its switch into a normal
// decorated window for settings and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "framework/window.hpp"
#include "platform/geometry.hpp"

namespace tarvex::window_manager {

// The size of the primary monitor's work area, or of the whole primary screen when the work
// area cannot be read. Positions derived from it are measured from the screen origin.
platform::Size work_area_size(const framework::Window& window);

// Gives the panel its requested physical size again, keeping the middle of its bottom edge, unless
// it is within 2 px of it on both axes. True when it resized. Error: a failed query or operation.
Result<bool> repair_main_panel_size(const framework::Window& window);

// Puts the panel 16 px above the bottom of the primary monitor's work area: 16 px from the left
// for "bottom-left", centred for "bottom-center", 16 px from the right for any other name; then
// kept on a visible monitor. Error: a failed size query or move.
Result<> place_panel_at_position(const framework::Window& window, const std::string& name);

// The pages' resize of the panel to `width` x `height` CSS pixels. Without a margin it keeps its
// bottom edge and its left edge, centre or right edge by `position`; with one it is centred at the
// bottom of its monitor, flush (0) or that many physical pixels above the work area's bottom
// (and then shown topmost when flush). The requested size is stored first, whatever follows.
// Errors: "No monitor contains point ({x}, {y})", "MonitorFromPoint failed",
// "GetMonitorInfoW failed", "Invalid monitor work area",
// "Failed to resize and position the main panel", or a failed query.
Result<> resize_main_panel(const framework::Window& window, double width, double height,
                           const std::string& position, std::optional<std::int32_t> bottom_margin);

// A normal decorated, resizable 750 x 650 window near the bottom right, in the taskbar.
// Stops at the first failure.
Result<> enter_settings_window_mode(const framework::Window& window);
// Back to the undecorated, topmost panel at its requested size and the named spot.
Result<> leave_settings_window_mode(const framework::Window& window, const std::string& name);

// "None" or "Some(16)", as log lines print an optional margin.
std::string margin_text(std::optional<std::int32_t> margin);

}  // namespace tarvex::window_manager
