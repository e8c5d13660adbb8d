// What the window manager uses of the application core: fields of its shared record and the
// microphone grant of new pages. The core hands these over as a managed state, so this module
// never sees the record itself.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/time.hpp"
#include "platform/displays.hpp"

namespace tarvex::framework {
class AppHandle;
}

namespace tarvex::window_manager {

// Every member may be called from any thread; each takes its field's own lock only.
struct CoreAccess {
  // The panel's named spot, "bottom-center" at first.
  std::function<std::string()> panel_position;
  std::function<void(std::string)> set_panel_position;
  // The window that was in front when the user started an action.
  std::function<std::optional<platform::NativeWindow>()> paste_target;
  // Whether a move of the panel at `now` is the edge-touch strip's own and must not be saved.
  std::function<bool(SteadyTime now)> move_save_suppressed;
  // Whether hiding the panel for a full-screen application is suppressed at `now`; a deadline
  // that has passed keeps suppressing while the panel stays visible.
  std::function<bool(SteadyTime now, bool panel_visible)> fullscreen_hide_suppressed;
  // An edge-touch activation at `now`: no move saves for 750 ms, no full-screen hiding for 8 s.
  std::function<void(SteadyTime now)> suppress_after_edge_touch;
  // Gives a newly created window's page the microphone auto-allow.
  std::function<Result<>(const framework::AppHandle& app)> allow_microphone;
};

}  // namespace tarvex::window_manager
