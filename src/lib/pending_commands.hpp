// The commands of areas not built yet, answered "Command X is not available yet".
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::lib {

std::span<const framework::CommandSpec> pending_commands();

}  // namespace tarvex::lib
