// The clipboard module's commands.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::lib {

std::span<const framework::CommandSpec> clipboard_commands();

}  // namespace tarvex::lib
