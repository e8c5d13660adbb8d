// Region capture: its URI scheme and state from the build, its hidden overlay window made at
// set-up so the first capture opens at once.
#include "framework/module.hpp"
#include "region_capture/commands.hpp"
#include "region_capture/region_capture.hpp"

namespace tarvex::region_capture {

const framework::Module& module() {
  static const framework::Module declared{
      .name = "region_capture",
      .commands = commands(),
      .build = [](framework::AppBuilder& builder,
                  const platform::Services&) { register_region_capture(builder); },
      .start = [](framework::AppHandle& app, const framework::ModuleStart&) -> Result<> {
        auto window = ensure_region_capture_window(app);
        if (!window) return fail(window.error());
        return {};
      },
      .lines = {.started_log = "Region capture overlay window primed",
                .failed_log = "Failed to create region capture overlay: "},
  };
  return declared;
}

}  // namespace tarvex::region_capture
