// The record's registration and the window manager's view of it.
#include "lib/core_state.hpp"

#include "lib/microphone.hpp"
#include "lib/ports.hpp"

namespace tarvex::lib {

// Wraps the shared record in a set of callables through which the window manager reads and changes
// it. Every closure except the microphone one holds its own shared pointer, so the record lives at
// least as long as the access object. Registration gives the builder that access object, then the
// ports, then the record itself.
std::shared_ptr<window_manager::CoreAccess> core_access(std::shared_ptr<AppState> state) {
  auto access = std::make_shared<window_manager::CoreAccess>();
  access->panel_position = [state] { return state->panel_position.get(); };
  access->set_panel_position = [state](std::string name) {
    state->panel_position.set(std::move(name));
  };
  access->paste_target = [state]() -> std::optional<platform::NativeWindow> {
    return state->paste_target.get();
  };
  access->move_save_suppressed = [state](SteadyTime now) {
    return state->move_save_suppressed(now);
  };
  access->fullscreen_hide_suppressed = [state](SteadyTime now, bool panel_visible) {
    return state->fullscreen_hide_suppressed(now, panel_visible);
  };
  access->suppress_after_edge_touch = [state](SteadyTime now) {
    state->suppress_after_edge_touch(now);
  };
  access->allow_microphone = [](const framework::AppHandle& app) {
    return apply_microphone_permission(app);
  };
  return access;
}

void manage_app_state(framework::AppBuilder& builder, std::shared_ptr<AppState> state) {
  builder.manage(core_access(state));
  manage_ports(builder, state);
  // Moved only here: the two calls above still need the pointer, which may be empty afterwards.
  builder.manage(std::move(state));
}

}  // namespace tarvex::lib
