// What the quick-actions and context-capture shortcuts start when released.
#pragma once

#include "framework/app.hpp"

namespace tarvex::shortcuts {

// Captures the selection of the window in front and opens the quick actions on it. Does nothing
// yet: it joins with the selection capture. Runs as a task.
void run_quick_actions_shortcut(const framework::AppHandle& app);

// Captures the selection of the window in front into the context store. Does nothing yet: it
// joins with the selection capture. Runs as a task.
void run_context_capture_shortcut(const framework::AppHandle& app);

}  // namespace tarvex::shortcuts
