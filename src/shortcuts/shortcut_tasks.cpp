// What the quick-actions and context-capture shortcuts start when released.
#include "shortcuts/shortcut_tasks.hpp"

namespace tarvex::shortcuts {

void run_quick_actions_shortcut(const framework::AppHandle& app) {
  (void)app;
}

void run_context_capture_shortcut(const framework::AppHandle& app) {
  (void)app;
}

}  // namespace tarvex::shortcuts
