// The command dispatcher: finds an own command in the table and runs it inside the call or as a
// task, answering the request with what the handler returned.
#pragma once

#include <string_view>

#include "framework/ipc.hpp"
#include "lib/command_table.hpp"

namespace tarvex::lib {

// Registered with the application builder. True: the request was taken (answered already for an
// inside command, owned by a task otherwise). False: not an own command; the framework rejects it
// with "Command X not found". Requests from any origin but the program's own pages are refused.
bool invoke_handler(framework::Request&& request);

// Registered beside it: a task or blocking command is only handed to the runtime, so the framework
// gives it to the dispatcher on the invoking thread and it never waits for the main loop.
bool runs_as_task(std::string_view name);

// The refusal of a request from a page that is not one of the program's own.
std::string remote_origin_refusal(std::string_view command);

}  // namespace tarvex::lib
