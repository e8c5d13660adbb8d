// The agent server's commands: the stop before an update, and where the pages reach the server.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::mastra_sidecar {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::mastra_sidecar
