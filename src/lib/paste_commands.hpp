// The paste commands: they check and update the paste target kept in the shared record.
#pragma once

#include <span>

#include "automation/paste.hpp"
#include "framework/command.hpp"
#include "lib/app_state.hpp"

namespace tarvex::lib {

std::span<const framework::CommandSpec> paste_commands();

// The record's paste target (its handle and key), as the focus check reads and writes it.
automation::TargetStore paste_target_store(AppState& state);

}  // namespace tarvex::lib
