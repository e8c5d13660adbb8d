// Windows' input: the cursor, the asynchronous key state, SendInput, and low-level keyboard and
// mouse hooks on a thread of their own that pumps while the hooks are installed.
#pragma once

#include <memory>

#include "platform/input.hpp"

namespace tarvex::platform::win32 {

std::shared_ptr<Input> make_input();

}  // namespace tarvex::platform::win32
