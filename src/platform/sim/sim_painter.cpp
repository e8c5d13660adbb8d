// The painter module, loaded once, at the first picture any desktop of the process draws.
#include <cstdio>
#include <cstdlib>

#include "platform/program_module.hpp"
#include "platform/sim/sim_paint.hpp"

namespace tarvex::platform::sim {
namespace {

const Painter& painter() {
  static const Painter* const loaded = [] {
    auto table = program_module_table<Painter>(kPainterModule, kPainterEntry);
    if (!table) {
      std::fprintf(stderr, "the simulated desktop cannot draw: %s\n", table.error().c_str());
      std::abort();
    }
    return *table;
  }();
  return *loaded;
}

}  // namespace

void paint_background(const MonitorLook& monitor, Rect area, Pixels& out) {
  painter().background(monitor, area, out);
}

void paint_scene(const DesktopLook& look, Rect area, Pixels& out) {
  painter().scene(look, area, out);
}

void paint_window_alone(const WindowLook& window, Pixels& out) {
  painter().window_alone(window, out);
}

}  // namespace tarvex::platform::sim
