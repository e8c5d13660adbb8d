// The clipboard monitor, started at set-up.
#include "framework/module.hpp"
#include "clipboard/clipboard.hpp"
#include "clipboard/commands.hpp"

namespace tarvex::clipboard {

const framework::Module& module() {
  static const framework::Module declared{
      .name = "clipboard",
      .commands = commands(),
      .start = [](framework::AppHandle& app, const framework::ModuleStart&) -> Result<> {
        (void)start_clipboard_monitoring(app);  // never fails
        return {};
      },
      .lines = {.started_log = "Clipboard monitoring started"},
  };
  return declared;
}

}  // namespace tarvex::clipboard
