// Windows' low-level keyboard hook, installed for the calling thread, which pumps its messages.
#pragma once

#include <memory>

#include "platform/keyboard_hook.hpp"

namespace tarvex::platform::win32 {

std::shared_ptr<KeyboardHooks> make_keyboard_hooks();

}  // namespace tarvex::platform::win32
