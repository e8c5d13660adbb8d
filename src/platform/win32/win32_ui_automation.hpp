// UI Automation on the system's client (CUIAutomation): the focused element, its text pattern and
// its control-view parent. Every COM call runs on one worker thread of our own in the
// multithreaded apartment, so callers on any thread (an STA web-view thread among them) never
// need COM themselves and a call never waits on the caller's own message loop.
#pragma once

#include <memory>

#include "platform/ui_automation.hpp"

namespace tarvex::platform::win32 {

// Error: COM or the automation object could not be started (the system's text).
Result<std::shared_ptr<UiAutomation>> make_ui_automation();

}  // namespace tarvex::platform::win32
