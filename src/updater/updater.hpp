// What the updater asks of the rest of the program when it is added at set-up.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/updater_flow.hpp"

namespace tarvex::updater {

// Managed by the program's core; without it (or with the port empty) an installation stops no
// background runtime.
struct UpdaterPorts {
  // The background runtimes an installation stops first and starts again when it fails. Main
  // thread, at set-up.
  std::function<std::vector<std::shared_ptr<framework::UpdateRuntime>>(const framework::AppHandle&)>
      update_runtimes;
};

}  // namespace tarvex::updater
