// The tray icon and its menu: open the application window, ask the pages to switch starting with
// the system, put the overlay panel back at its default spot, and exit.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/tray.hpp"

namespace tarvex::tray {

inline constexpr std::string_view kTarget = "tarvex_lib::tray";
inline constexpr const char* kTooltip = "Tarvex - AI Productivity Assistant";
inline constexpr const char* kToggleAutostartEvent = "toggle_autostart_from_tray";
// The application window's page takes the view named in this event's payload {view}.
inline constexpr const char* kViewRequestEvent = "unified_view_requested";
inline constexpr std::string_view kSettingsView = "settings";

// What the tray's actions call on the rest of the program, managed by the program's core; a port
// left empty (or none managed) does nothing and succeeds. Main thread, unless said.
struct TrayPorts {
  // Ends the agent server and the speech processes before the program exits. Any thread; blocks
  // until they have ended.
  std::function<void(const framework::AppHandle&)> stop_companions;
  // Puts the overlay panel, back at its own size, at the bottom centre of its monitor, and saves
  // that spot. Error: the placement failed.
  std::function<Result<>(const framework::Window& main)> reset_panel_position;
  // Gives a new application window its saved size and place and saves them again when it closes.
  // Error: the saved state could not be applied.
  std::function<Result<>(const framework::AppHandle&, const framework::Window& unified)>
      restore_unified_window;
  // Unhides the overlay panel without activating it, when it is hidden.
  std::function<void(const framework::AppHandle&)> show_panel_no_activate;
};

// The menu, top to bottom; fixed English texts.
std::vector<framework::TrayMenuItem> tray_menu();

// The icon as the executable carries it (PNG, 32 x 32 RGBA).
std::span<const std::uint8_t> tray_icon_png();
// Error: the bytes are no PNG the decoder reads.
Result<framework::Icon> decode_png(std::span<const std::uint8_t> png);

// Builds the tray once, on the main thread. Error: the menu, the image or the icon failed.
Result<> setup_tray(const framework::AppHandle& app);

// A click or double click on the icon (the other icon events are ignored). Main thread.
void on_tray_icon_event(const framework::AppHandle& app, const framework::TrayIconEvent& event);

// Runs the menu action of that id. Any thread.
void on_tray_menu_event(const framework::AppHandle& app, const std::string& id);

// Brings up the application window `unified`, creating it when missing, then unhides the overlay
// panel without activating it. With a `view` the pages are asked to show that view: an open window
// directly, a new one through the panel's page. Error: the first window operation that failed.
Result<> show_unified_window_from_tray(const framework::AppHandle& app, std::string_view view = {});

}  // namespace tarvex::tray
