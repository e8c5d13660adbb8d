// Process entry: the worker switch, then the interactive application.
#pragma once

#include <string>
#include <vector>

#include "config/app_context.hpp"

namespace tarvex::lib {

// Reads the process arguments and returns the process's exit code: a worker's, or the event
// loop's when the application ends.
int process_entry(int argc, char** argv);

// `tarvex --list-commands [path]`: writes the pages' typed command list to the path (only when it
// changed) or to standard output. Returns the exit code.
int list_commands(const std::string& path);

// Writes the first start-up lines, assembles the application (URI scheme, six plugins, three
// states, set-up step, dispatcher), builds the context on its own 8 MiB thread, builds the
// application and runs the event loop. Returns the loop's exit code.
int run_application(const std::vector<std::string>& args);

// What the framework builds the application from: the context, with `main` created hidden and
// unfocused for a silent start.
framework::Context interactive_context(const config::AppContext& context,
                                       const std::vector<std::string>& args);

// The context thread's body.
config::AppContext context_creation_thread();

// The stack of the context thread.
inline constexpr std::size_t kContextThreadStack = 8u << 20;

}  // namespace tarvex::lib
