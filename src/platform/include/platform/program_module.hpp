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

}  // namespace tarvex::platform
