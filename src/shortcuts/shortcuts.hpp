// The six global shortcuts with the system's hot-key service.
#pragma once

#include "framework/app.hpp"

namespace tarvex::shortcuts {

// Registers the configured shortcuts once per process; a second call does nothing. Always
// succeeds. Does nothing yet: the shortcuts join with their subsystem.
Result<> init_shortcuts_once(const framework::AppHandle& app);

}  // namespace tarvex::shortcuts
