// The wheel-capture commands the page sends when its recording flow starts and stops.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::mouse_wheel_hook {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::mouse_wheel_hook
