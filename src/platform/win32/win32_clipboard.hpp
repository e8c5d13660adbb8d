// The Windows clipboard. Opened with a hidden window of our own when the caller names no owner,
// since the system lets only an owning window set data after emptying.
#pragma once

#include <memory>

#include "platform/clipboard.hpp"

namespace tarvex::platform::win32 {

// Error: the owner window could not be made.
Result<std::shared_ptr<Clipboard>> make_clipboard();

}  // namespace tarvex::platform::win32
