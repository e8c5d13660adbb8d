// The factory of the sim back-end: the scene named by TARVEX_SIM_SCENE, else the default scene.
#include <cstdio>
#include <cstdlib>

#include "platform/backend.hpp"
#include "platform/sim/sim_desktop.hpp"

namespace tarvex::platform {

std::shared_ptr<Desktop> make_desktop() {
  if (const char* scene = std::getenv("TARVEX_SIM_SCENE"); scene && *scene) {
    auto desk = sim::SimDesktop::load_scene(scene);
    if (desk) return *desk;
    std::fprintf(stderr, "TARVEX_SIM_SCENE: %s; using the default desktop\n", desk.error().c_str());
  }
  return std::make_shared<sim::SimDesktop>();
}

}  // namespace tarvex::platform
