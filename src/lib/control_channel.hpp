// A line protocol on standard input through which tests drive the running program as a user
// would on the desktop: list the windows, click the tray icon, choose a menu item. Started only
// when the environment asks for it (TARVEX_CONTROL_STDIN=1), so a normal start never reads input.
#pragma once

#include <string>

#include "framework/app.hpp"

namespace tarvex::lib {

inline constexpr const char* kControlEnv = "TARVEX_CONTROL_STDIN";

// One command, one JSON answer {"ok": true, ...} or {"ok": false, "error": text}:
//   windows                       every window: label, visible, focused, minimized, x, y, width,
//   height tray                          every tray icon: id, tooltip, icon size, menu move <label>
//   <x> <y>          the user drags the window there (physical pixels) tray-click <button>
//   [up|down] a click on the first tray icon (button: left, right, middle) tray-double-click
//   <button> tray-menu <id>                the user chooses that menu item
// Blocks while the main thread handles what it injects; call it from a thread of its own.
Json run_control_command(const framework::AppHandle& app, const std::string& line);

// When the environment asks for it: a detached thread answering each input line on standard
// output as "control: <json>".
void start_control_channel(const framework::AppHandle& app);

}  // namespace tarvex::lib
