// Opening links, files and folders with the shell's default handlers.
#pragma once

#include <memory>

#include "platform/opener.hpp"

namespace tarvex::platform::win32 {

// Links and paths go to ShellExecuteW; revealing selects the item in a folder window.
std::shared_ptr<Opener> make_opener();

}  // namespace tarvex::platform::win32
