// Region capture's overlay window `region_capture`, kept hidden and ready between captures.
#pragma once

#include "framework/app.hpp"
#include "framework/window.hpp"

namespace tarvex::region_capture {

// The area a region capture freezes.
enum class RegionCaptureScope { Window, Monitor };
// Where a finished region capture goes.
enum class RegionCapturePurpose { Clipboard, History };
// The selection of a finished region capture, in the overlay's CSS pixels.
struct RegionSelectionPayload {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

inline constexpr const char* kRegionCaptureLabel = "region_capture";

// Creates the overlay window when it is missing (its page loads once, shown for that moment as a
// 1 x 1 pixel far off-screen), then resets it: clicks pass through, 1 x 1 px at (-32000, -32000),
// hidden. Error: the window could not be created or reset.
Result<framework::Window> ensure_region_capture_window(const framework::AppHandle& app);

// Freezes the screen and shows the overlay for a selection, for the screenshot shortcuts. Does
// nothing yet: it joins with the rest of region capture. Runs as a task.
void start_region_capture_from_shortcut(const framework::AppHandle& app,
                                        RegionCapturePurpose purpose);

}  // namespace tarvex::region_capture
