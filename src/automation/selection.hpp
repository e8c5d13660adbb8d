// Reading the text the user selected in the application in front: a simulated Ctrl+C read back
// from the clipboard (as Markdown when the application gave HTML), else UI Automation. The user's
// clipboard comes back whole afterwards.
#pragma once

#include <chrono>
#include <string>

#include "automation/desk.hpp"

namespace tarvex::automation {

inline constexpr auto kKeyGap = std::chrono::milliseconds(10);
inline constexpr auto kCopyWait = std::chrono::milliseconds(150);

// The copy method alone: "" when the application copied nothing new. Error: "No active window
// found". Consoles get no Ctrl+C (it would interrupt them): "" so that UI Automation decides.
Result<std::string> capture_selection_by_copy(const Desk& desk);
// The whole capture under the clipboard transaction lock, the monitor paused; "" when neither
// method found a selection, or the focus is in a password field. Error: no foreground window, or
// the user's clipboard could not be put back.
Result<std::string> capture_selected_text(const Desk& desk);
Result<std::string> capture_selected_text(const framework::AppHandle& app);

// The Ctrl+<letter> chord with the gaps between its events.
Result<> send_ctrl_chord(const Desk& desk, char letter);

}  // namespace tarvex::automation
