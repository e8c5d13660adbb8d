// Sizing and named spots of the overlay panel (window `main`).
#pragma once

#include <string>

#include "base/result.hpp"
#include "framework/window.hpp"

namespace tarvex::window_manager {

// Gives the panel its requested physical size again, keeping the middle of its bottom edge, unless
// it is within 2 px of it on both axes. True when it resized. Error: a failed query or operation.
Result<bool> repair_main_panel_size(const framework::Window& window);

// Puts the panel 16 px above the bottom of the primary monitor's work area: 16 px from the left
// for "bottom-left", centred for "bottom-center", 16 px from the right for any other name; then
// kept on a visible monitor. Error: a failed size query or move.
Result<> place_panel_at_position(const framework::Window& window, const std::string& name);

}  // namespace tarvex::window_manager
