// The whole table of the program's own commands, assembled from every module's list, and what is
// derived from it: the lookup by name and the pages' typed list of names and arguments.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "framework/command.hpp"

namespace tarvex::lib {

// Every own command, sorted by name. Built on first use; a name declared twice ends the program
// with a message naming it, since the table would be ambiguous.
std::span<const framework::CommandSpec> command_table();

// The command with exactly this name, or null.
const framework::CommandSpec* find_command(std::string_view name);

// The pages' `ui/shell/commands.ts`: the names and argument shapes of the table, as TypeScript.
std::string commands_typescript();

}  // namespace tarvex::lib
