// The keyboard hook's thread, started once the shortcuts it serves are registered (after the
// other services, so its line that the old key listener is gone closes their part of set-up).
#include "framework/module.hpp"
#include "keyboard_hook/keyboard_hook.hpp"

namespace tarvex::keyboard_hook {

const framework::Module& module() {
  static const framework::Module declared{
      .name = "keyboard_hook",
      .needs = {"shortcuts"},
      .start = [](framework::AppHandle& app, const framework::ModuleStart&) -> Result<> {
        start_keyboard_hook(app);
        return {};
      },
      .lines = {.started = "🔧 SETUP: The old key listener is gone; global shortcuts use the "
                           "system's hot-key service"},
  };
  return declared;
}

}  // namespace tarvex::keyboard_hook
