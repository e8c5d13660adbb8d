// The document source commands: register, change and remove sources, scan them, read the index
// and record the outcome of an ingest.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::document_commands {

inline constexpr std::string_view kLogTarget = "tarvex_lib::document_commands";

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::document_commands
