// The tray's commands.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::tray {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::tray
