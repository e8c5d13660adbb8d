// The clipboard module's commands.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::clipboard {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::clipboard
