// The notification area through Shell_NotifyIconW, owned by a hidden top-level window on a
// message thread of our own: the shell posts the icons' mouse to it, broadcasts "TaskbarCreated"
// to it when the taskbar restarts (a message-only window gets no broadcasts), and popup menus
// belong to it.
#pragma once

#include <memory>

#include "platform/notify_icons.hpp"

namespace tarvex::platform::win32 {

// Error: the window could not be made.
Result<std::shared_ptr<NotifyIcons>> make_notify_icons();

}  // namespace tarvex::platform::win32
