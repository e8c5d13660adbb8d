// The tray icon and menu, built at set-up.
#include "framework/module.hpp"
#include "tray/commands.hpp"
#include "tray/tray.hpp"

namespace tarvex::tray {

// Declares the tray to the framework: its commands, a start step that passes on setup_tray's
// result, and the log lines for success and failure.
const framework::Module& module() {
  // Built on the first call and shared by later ones.
  static const framework::Module declared{
      .name = "tray",
      .commands = commands(),
      .start = [](framework::AppHandle& app,
                  const framework::ModuleStart&) { return setup_tray(app); },
      .lines = {.started_log = "System tray initialized successfully",
                .failed_log = "Failed to setup system tray: "},
  };
  return declared;
}

}  // namespace tarvex::tray
