// Local speech recognition: its state from the start, the speech servers an earlier run left
// ended first of all, and every speech process stopped at exit.
#include "framework/module.hpp"
#include "parakeet_asr/commands.hpp"
#include "parakeet_asr/warm_server.hpp"

namespace tarvex::parakeet_asr {

const framework::Module& module() {
  static const framework::Module declared{
      .name = "parakeet_asr",
      .commands = commands(),
      .build =
          [](framework::AppBuilder& builder, const platform::Services& services) {
            builder.manage(new_parakeet_asr_state(*services.processes()));
          },
      .start = [](framework::AppHandle& app, const framework::ModuleStart&) -> Result<> {
        kill_leftover_asr_processes(app);
        return {};
      },
      .stop = shutdown_asr_helpers,
  };
  return declared;
}

}  // namespace tarvex::parakeet_asr
