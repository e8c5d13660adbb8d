// The window state files: the overlay panel's saved bottom-centre spot and the application
// window's saved frame, in the folder `kestrune` of the user's configuration folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "framework/window.hpp"
#include "platform/desktop.hpp"
#include "window_manager/geometry.hpp"

namespace tarvex::window_manager {

inline constexpr const char* kMainWindowStateFile = "main_window_state.json";
inline constexpr const char* kUnifiedWindowStateFile = "unified_window_state.json";

// The panel's spot: in version 2 and later the bottom-centre point of the panel in physical
// pixels; versions 0 and 1 hold the top-left corner of a 700 x 700 CSS-pixel panel.
struct MainWindowState {
  double x = 0;
  double y = 0;
  std::uint8_t v = 0;
};

// The application window's frame, outer, in physical pixels.
struct WindowState {
  double width = 0;
  double height = 0;
  double x = 0;
  double y = 0;
};

// The folder, in the configuration folder of the application's platform, created when missing.
// Errors: "Could not get config directory", or the system's.
Result<std::filesystem::path> window_state_dir(const framework::AppHandle& app);

// Accepts {"x", "y", "v"?} in any order (other keys ignored, a repeated key refused) or [x, y, v?].
Result<MainWindowState> parse_main_window_state(const std::string& text);
// Two-space indented, keys in order x, y, v, floats with a decimal point, no final newline.
std::string main_window_state_text(const MainWindowState& state);

// Accepts {"width", "height", "x", "y"} in any order or the four values in that order.
Result<WindowState> parse_window_state(const std::string& text);
std::string window_state_text(const WindowState& state);

// From now on this application writes no window state file again; a write under way finishes
// first. Any thread except one of the application's own writes.
void stop_window_state_writes(const framework::AppHandle& app);

// None: no file, an unstable monitor layout, or a parked spot below -10000. Errors: the folder,
// the read or the parse. Any thread.
Result<std::optional<MainWindowState>> load_main_window_spot(
    const framework::AppHandle& app, std::span<const platform::Monitor> monitors);

// Saves the panel's bottom-centre point; refuses (successfully, without writing) when the layout is
// unstable, the panel is expanded or not at its requested size, or off-screen.
Result<> save_main_window_spot(const framework::Window& window);

// Where a loaded spot puts the panel's top-left corner, kept on a visible monitor. Errors: the
// size query's, or the visibility rule's.
Result<SpotPoint> place_saved_main_spot(const framework::Window& window,
                                        const MainWindowState& spot);

// Saves the application window's outer frame. Errors: the folder, a window query, the write.
Result<> save_unified_window_state(const framework::Window& window);

// Configures a new application window (title, frame, resizing, taskbar) and gives it its saved
// frame, or 800 x 600 centred in the work area without a saved one. Error: the first that failed.
Result<> load_unified_window_state(const framework::Window& window);

}  // namespace tarvex::window_manager
