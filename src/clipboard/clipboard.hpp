// The clipboard monitor that reports the user's copies to the pages.
#pragma once

#include "framework/app.hpp"

namespace tarvex::clipboard {

// Starts the monitor thread, replacing an earlier monitor. Always succeeds. Does nothing yet:
// the clipboard joins with text capture.
Result<> start_clipboard_monitoring(const framework::AppHandle& app);

}  // namespace tarvex::clipboard
