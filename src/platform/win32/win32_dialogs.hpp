// The shell's file dialogs and the system's message boxes.
#pragma once

#include <memory>

#include "platform/dialogs.hpp"

namespace tarvex::platform::win32 {

// Open and save through IFileOpenDialog / IFileSaveDialog, each on a thread of its own in a
// single-threaded apartment; messages through MessageBoxW, or a task dialog when the buttons have
// labels of their own. The dialogs have no owner window.
std::shared_ptr<Dialogs> make_dialogs();

}  // namespace tarvex::platform::win32
