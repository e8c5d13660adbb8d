// The window manager's commands: the panel's resize, named spots and settings mode, the
// application window's showing, showing without activation, focus return, screen bounds and the
// saves of the window state files.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::window_manager {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::window_manager
