// The meeting commands.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::meeting_recorder {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::meeting_recorder
