// The low-level keyboard hook on a thread of its own.
#pragma once

#include "framework/app.hpp"

namespace tarvex::keyboard_hook {

// Starts the hook thread once per process. Does nothing yet: the hook joins with the shortcuts.
void start_keyboard_hook(const framework::AppHandle& app);

}  // namespace tarvex::keyboard_hook
