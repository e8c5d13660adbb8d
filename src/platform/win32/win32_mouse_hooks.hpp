// Windows' low-level mouse hook (WH_MOUSE_LL) and the message loops of the threads it runs on.
#pragma once

#include <memory>

#include "platform/mouse_hook.hpp"

namespace tarvex::platform::win32 {

std::shared_ptr<MouseHooks> make_mouse_hooks();

}  // namespace tarvex::platform::win32
