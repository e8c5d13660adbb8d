// The recording manager, made at set-up with the ports the program declared for it (a program
// that declared none gets the application's own).
#include "framework/module.hpp"
#include "recording_manager/commands.hpp"
#include "recording_manager/recording_manager.hpp"

namespace tarvex::recording_manager {

const framework::Module& module() {
  static const framework::Module declared{
      .name = "recording_manager",
      .commands = commands(),
      .start = [](framework::AppHandle& app, const framework::ModuleStart&) -> Result<> {
        auto* ports = app.try_state<RecordingPorts>();
        (void)init_recording_manager(app, ports ? *ports : app_ports(app));
        return {};
      },
      .lines = {.starting = "🔧 SETUP: Initializing recording manager",
                .started = "🔧 SETUP: Recording manager initialized successfully",
                .started_log = "Recording manager initialized"},
  };
  return declared;
}

}  // namespace tarvex::recording_manager
