// The system clipboard in the four forms the program reads and writes: plain text, HTML, RTF and
// PNG.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/desktop.hpp"

namespace tarvex::platform {

enum class ClipFormat { Text, Html, Rtf, Png };

// What the clipboard holds; a format that is absent is not on the clipboard. `html` is the HTML
// fragment itself (the back-end adds and strips the system's framing), `rtf` the RTF document.
struct ClipboardContent {
  std::optional<std::string> text;  // UTF-8
  std::optional<std::string> html;
  std::optional<std::string> rtf;
  std::optional<std::vector<std::uint8_t>> png;
  bool empty() const { return !text && !html && !rtf && !png; }
  bool operator==(const ClipboardContent&) const = default;
};

// Thread-safe. Reading and writing may block while another application holds the clipboard, so
// call them off the main thread; an error is a plain text (for example the clipboard is in use).
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual Result<ClipboardContent> read() = 0;
  // The formats on the clipboard now, in the order above.
  virtual Result<std::vector<ClipFormat>> formats() = 0;
  // Replaces the whole content with the formats given; an empty content empties the clipboard.
  virtual Result<> write(const ClipboardContent& content) = 0;
  // Changes with every change of the content, by anyone. Never blocks.
  virtual std::uint64_t sequence() const = 0;
};

// The clipboard of that desktop's system, made by the back-end; null when the desktop is not the
// back-end's own.
std::shared_ptr<Clipboard> clipboard_for(Desktop& desktop);

const char* clip_format_name(ClipFormat format);  // "text", "html", "rtf", "png"

}  // namespace tarvex::platform
