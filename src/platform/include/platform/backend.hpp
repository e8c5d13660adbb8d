// The desktop back-end the build chose (CMake's TARVEX_PLATFORM), behind the platform interfaces.
#pragma once

#include <memory>

#include "platform/desktop.hpp"

namespace tarvex::platform {

// The sim back-end reads the scene file named by TARVEX_SIM_SCENE when set, else one 1920x1080
// primary monitor at scale 1 with a 40 px taskbar at the bottom. A scene that cannot be loaded is
// reported on standard error and the default scene is used.
std::shared_ptr<Desktop> make_desktop();

}  // namespace tarvex::platform
