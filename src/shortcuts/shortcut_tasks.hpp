// What the quick-actions and context-capture shortcuts start when released.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "framework/app.hpp"

namespace tarvex::window_manager {
class IconCache;
}

namespace tarvex::shortcuts {

inline constexpr auto kQuickActionsDelay = std::chrono::milliseconds(300);
inline constexpr auto kContextCaptureDelay = std::chrono::milliseconds(100);

// What the tasks need of the application core. Managed by the core; without it the quick
// actions store no paste target and the window information carries no icon.
struct ShortcutTaskPorts {
  // Remembers the window in front for the paste to come (at most once in 500 ms).
  std::function<Result<>(const framework::AppHandle&)> capture_active_window_for_paste;
  std::shared_ptr<window_manager::IconCache> icon_cache;
};

// Whether the text is empty once Unicode white space is cut from both ends.
bool blank(std::string_view text);

// After 300 ms: remembers the paste target, captures the selection, brings the panel forward and
// asks it to open the quick actions on the selection ("toggle-quick-actions" to `main`). Every
// failure ends in a log line. Runs as a task; the wait is a timer.
void run_quick_actions_shortcut(const framework::AppHandle& app);

// After 100 ms: captures the selection and, when there is one, sends it with a description of the
// window in front ("context-capture-completed" to `main`). Runs as a task; the wait is a timer.
void run_context_capture_shortcut(const framework::AppHandle& app);

}  // namespace tarvex::shortcuts
