// Putting the assistant's Markdown on the clipboard: formatted (RTF, HTML and the Markdown as
// text) for word processors and mail, or plain tab-separated text for spreadsheets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/clipboard.hpp"

namespace tarvex::platform_clipboard {

// Replaces the whole clipboard with RTF, HTML and Unicode text. One open attempt: fails with
// "Failed to open clipboard", leaving it untouched; fails with "Failed to set clipboard text" when
// the Unicode text was refused (a paste would otherwise paste nothing). A refused RTF or HTML is
// only logged. Blocking.
Result<> set_formatted_clipboard(platform::Clipboard& board, std::string_view markdown);

// The CommonMark HTML of the Markdown, with tables, strikethrough, task lists and smart
// punctuation. Raw HTML is left out and links to unsafe schemes are dropped, since the text may
// come from a model steered by captured web content.
std::string markdown_to_html(std::string_view markdown);
std::string markdown_to_rtf(std::string_view markdown);
std::string escape_rtf_text(std::string_view text, bool code_block);

// The foreground window as far as the plain-text choice needs it.
struct TargetWindow {
  std::string title;
  std::string class_name;
};
// Tab-separated text, or any text going to the spreadsheet program, goes out plain.
bool prefers_plain_text(std::string_view text, const std::optional<TargetWindow>& foreground);
// Tab-separated text and Markdown pipe tables become tab-separated CRLF lines; anything else is
// returned unchanged.
std::string to_plain_paste_text(std::string_view text);

}  // namespace tarvex::platform_clipboard
