// The recording manager's commands.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::recording_manager {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::recording_manager
