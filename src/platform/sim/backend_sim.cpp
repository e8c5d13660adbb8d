// The factory of the sim back-end: a simulated system (desktop, input, clipboard, a text editor)
// from the scene named by TARVEX_SIM_SCENE, else the default scene.
#include <cstdio>
#include <cstdlib>

#include "platform/backend.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop_stage.hpp"
#include "platform/input.hpp"
#include "platform/sim/sim_world.hpp"

namespace tarvex::platform {

// The desktop shares ownership of its whole world, so input and clipboard live as long as it.
std::shared_ptr<Desktop> make_desktop() {
  if (const char* scene = std::getenv("TARVEX_SIM_SCENE"); scene && *scene) {
    auto world = sim::SimWorld::load(scene);
    if (world) return (*world)->desktop();
    std::fprintf(stderr, "TARVEX_SIM_SCENE: %s; using the default desktop\n",
                 world.error().c_str());
  }
  auto world = sim::SimWorld::create();
  if (!world) {  // the default scene always loads; a bare desktop keeps the program running
    std::fprintf(stderr, "sim: %s\n", world.error().c_str());
    return std::make_shared<sim::SimDesktop>();
  }
  return (*world)->desktop();
}

std::shared_ptr<Input> input_for(Desktop& desktop) {
  auto world = sim::SimWorld::of(desktop);
  return world ? world->input() : nullptr;
}

std::shared_ptr<Clipboard> clipboard_for(Desktop& desktop) {
  auto world = sim::SimWorld::of(desktop);
  return world ? world->clipboard() : nullptr;
}

std::shared_ptr<DesktopStage> desktop_stage_for(Desktop& desktop) {
  return sim::SimWorld::of(desktop);
}

}  // namespace tarvex::platform
