// The shared record as the program registers it: the record itself, and the window manager's
// access to its fields with the microphone grant of new pages.
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "window_manager/app_state.hpp"
#include "window_manager/core_access.hpp"

namespace tarvex::lib {

using window_manager::AppState;
using window_manager::default_app_state;

// What the window manager uses of the record (and the microphone grant of new pages).
std::shared_ptr<window_manager::CoreAccess> core_access(std::shared_ptr<AppState> state);
// Registers the record, the window manager's access to it and every module's ports.
void manage_app_state(framework::AppBuilder& builder, std::shared_ptr<AppState> state);

}  // namespace tarvex::lib
