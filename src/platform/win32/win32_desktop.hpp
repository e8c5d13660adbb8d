// This program's own top-level windows as real windows of the system, and the monitors they
// stand on.
#pragma once

#include <memory>

#include "platform/desktop.hpp"

namespace tarvex::platform::win32 {

// Never null: when the thread that owns the windows cannot start, every window operation fails
// with the system's reason, and the monitors are still described.
std::shared_ptr<Desktop> make_desktop();

}  // namespace tarvex::platform::win32
