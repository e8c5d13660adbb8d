// The agent server: launched as a child at set-up, killed at exit.
#include "framework/module.hpp"
#include "mastra_sidecar/commands.hpp"
#include "mastra_sidecar/mastra_sidecar.hpp"

namespace tarvex::mastra_sidecar {

// Describes the sidecar to the framework as one table: the build hook hands its state to the app
// builder, the start hook launches it through the app handle, and kill_sidecar is the stop hook.
// The table is a function-local static, so later calls return the same object.
const framework::Module& module() {
  static const framework::Module declared{
      .name = "mastra_sidecar",
      .commands = commands(),
      .build =
          [](framework::AppBuilder& builder, const platform::Services& services) {
            builder.manage(new_mastra_sidecar_state(*services.processes()));
          },
      .start = [](framework::AppHandle& app,
                  const framework::ModuleStart&) { return launch_sidecar(app); },
      .lines = {.starting = "🔧 SETUP: Launching Mastra sidecar",
                .started = "🔧 SETUP: Mastra sidecar launched",
                .failed = "🔧 SETUP: Mastra sidecar launch failed: ",
                .failed_log = "Failed to launch Mastra sidecar: "},
      .stop = kill_sidecar,
  };
  return declared;
}

}  // namespace tarvex::mastra_sidecar
