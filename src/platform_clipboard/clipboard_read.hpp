// Reading what other applications left on the clipboard, in the form the assistant wants.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/clipboard.hpp"

namespace tarvex::platform_clipboard {

// The "HTML Format" fragment; "" when absent. One open attempt; errors are the exact texts
// "Failed to open clipboard", "Failed to register HTML clipboard format", "Failed to read HTML
// clipboard data".
Result<std::string> read_html_clipboard(platform::Clipboard& board);
// The Unicode text; "" when absent. Errors: "Failed to open clipboard", "Failed to get clipboard
// data".
Result<std::string> read_unicode_clipboard(platform::Clipboard& board);

// Markdown from the HTML when it converts to something, else the text (tab-separated text made
// tidy). Never fails: a busy clipboard reads as "". Reads text and HTML in one open, so both come
// from the same copy.
std::string read_clipboard_best(platform::Clipboard& board);

// Whether the open clipboard carries a marker that keeps monitors and histories away (a password
// manager's copy).
bool excluded_from_monitoring(platform::Clipboard& board, const platform::ClipboardSession& s);

// What a clipboard monitor may see: the best read, or null when the copy is marked for exclusion.
// Fails with "Failed to open clipboard" while another application holds it.
Result<std::optional<std::string>> read_clipboard_for_monitor(platform::Clipboard& board);

}  // namespace tarvex::platform_clipboard
