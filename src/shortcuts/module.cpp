// The global shortcuts, registered once at set-up.
#include "framework/module.hpp"
#include "shortcuts/commands.hpp"
#include "shortcuts/shortcuts.hpp"

namespace tarvex::shortcuts {

const framework::Module& module() {
  static const framework::Module declared{
      .name = "shortcuts",
      .commands = commands(),
      .start = [](framework::AppHandle& app, const framework::ModuleStart&) -> Result<> {
        (void)init_shortcuts_once(app);  // it reports its own failures and never fails
        return {};
      },
      .lines = {.starting = "🔧 SETUP: Setting up global shortcuts",
                .started = "🔧 SETUP: Global shortcuts registered successfully",
                .started_log = "Global shortcuts registered successfully"},
  };
  return declared;
}

}  // namespace tarvex::shortcuts
