// Windows' global hot keys. Each service registers on a hidden window of a thread of its own,
// which pumps the presses; the system reports no release, so once a press came the service
// watches the main key's state until it is up.
#pragma once

#include <memory>

#include "platform/hotkeys.hpp"

namespace tarvex::platform::win32 {

std::shared_ptr<HotKeys> make_hotkeys();

}  // namespace tarvex::platform::win32
