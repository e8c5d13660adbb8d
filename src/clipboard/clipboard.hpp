// The clipboard module's operations behind its commands: the monitor's start and stop, and the
// plain-text get and set that the pages use.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "clipboard/monitor.hpp"
#include "framework/app.hpp"

namespace tarvex::clipboard {

// Starts a monitor on the app's clipboard, replacing an earlier one. Always succeeds; without a
// clipboard (a desktop of no back-end) nothing is watched.
Result<> start_clipboard_monitoring(const framework::AppHandle& app);
Result<> stop_clipboard_monitoring();

// Plain text with a few short retries while another application holds the clipboard.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
inline constexpr int kTextAttempts = 5;
inline constexpr std::chrono::milliseconds kTextRetryPause{10};
// The Unicode text; fails when the clipboard stays busy or holds no text.
Result<std::string> get_clipboard_text(platform::Clipboard& board, const Sleeper& sleep = {});
// Replaces the whole clipboard with the text. Does not pause the monitor: the text is reported
// like a user's copy.
Result<> set_clipboard_text(platform::Clipboard& board, const std::string& text,
                            const Sleeper& sleep = {});

}  // namespace tarvex::clipboard
