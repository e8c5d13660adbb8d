// What the quick-actions and context-capture shortcuts start when released.
#pragma once

#include <string_view>

#include "framework/app.hpp"

namespace tarvex::shortcuts {

inline constexpr auto kQuickActionsDelay = std::chrono::milliseconds(300);
inline constexpr auto kContextCaptureDelay = std::chrono::milliseconds(100);

// Whether the text is empty once Unicode white space is cut from both ends.
bool blank(std::string_view text);

// After 300 ms: remembers the paste target, captures the selection, brings the panel forward and
// asks it to open the quick actions on the selection ("toggle-quick-actions" to `main`). Every
// failure ends in a log line. Runs as a task; the wait is a timer. Reaches the rest of the
// program through `ShortcutPorts`.
void run_quick_actions_shortcut(const framework::AppHandle& app);

// After 100 ms: captures the selection and, when there is one, sends it with a description of the
// window in front ("context-capture-completed" to `main`). Runs as a task; the wait is a timer.
void run_context_capture_shortcut(const framework::AppHandle& app);

}  // namespace tarvex::shortcuts
