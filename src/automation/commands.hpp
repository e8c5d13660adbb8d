// The selection capture's, UI Automation's, the paste's and the clipboard copies' commands.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::automation {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::automation
