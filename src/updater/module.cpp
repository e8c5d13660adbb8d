// The updater: the framework's update plugin, added to the running application at set-up from
// the "updater" section of the configuration. Without it the program does not start.
#include "framework/module.hpp"
#include "framework/plugins/update_plugin.hpp"
#include "updater/updater.hpp"

namespace tarvex::updater {

const framework::Module& module() {
  static const framework::Module declared{
      .name = "updater",
      .start = [](framework::AppHandle& app, const framework::ModuleStart&) -> Result<> {
        auto updater = framework::UpdaterFlowPlugin::build(app.context());
        if (!updater) return fail(updater.error());
        if (auto* ports = app.try_state<UpdaterPorts>(); ports && ports->update_runtimes) {
          for (auto& runtime : ports->update_runtimes(app)) (*updater)->flow().add_runtime(runtime);
        }
        return app.add_plugin(std::move(*updater));
      },
      .lines = {.started = "🔧 SETUP: Updater plugin initialized"},
      .failure = framework::StartFailure::EndsStartUp,
  };
  return declared;
}

}  // namespace tarvex::updater
