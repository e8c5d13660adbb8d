// The low-level keyboard hook on a thread of its own.
#include "keyboard_hook/keyboard_hook.hpp"

namespace tarvex::keyboard_hook {

void start_keyboard_hook(const framework::AppHandle& app) {
  (void)app;
}

}  // namespace tarvex::keyboard_hook
