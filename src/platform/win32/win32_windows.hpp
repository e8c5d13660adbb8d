// Windows' monitors and every process's top-level windows, by the system's own queries.
#pragma once

#include <memory>

#include "platform/displays.hpp"
#include "platform/native_windows.hpp"

namespace tarvex::platform::win32 {

std::shared_ptr<Displays> make_displays();
std::shared_ptr<NativeWindows> make_native_windows();

}  // namespace tarvex::platform::win32
