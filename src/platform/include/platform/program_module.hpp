// The program's own modules: shared objects built with it and loaded at the first need of what
// they hold, so that a process which never needs it (an extraction worker reading a PDF's text)
// does not map the libraries under them at its start. Built on the Linux back-end only, where the
// program's modules are shared objects.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace tarvex::platform {

// The address of `entry` in the module file `file`, looked for beside the running program, then
// in the build's output folder (where the tests, elsewhere in the tree, find it). A module stays
// loaded for the process's life. Errors: the loader's reason for each place tried.
Result<void*> program_module_entry(std::string_view file, const char* entry);

// What a module hands out: its `entry` is a function taking nothing and giving the module's table
// of calls, which lives as long as the module.
template <class Table>
Result<const Table*> program_module_table(std::string_view file, const char* entry) {
  auto address = program_module_entry(file, entry);
  if (!address) return fail(std::move(address.error()));
  return reinterpret_cast<const Table* (*)()>(*address)();
}

}  // namespace tarvex::platform
