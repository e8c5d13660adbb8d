// The system clipboard as Windows has it: formats by number (predefined ones and names registered
// at run time) holding blocks of bytes, opened by one holder at a time, with an owner window and a
// sequence number that changes with every change. Above that, the four forms most callers want:
// plain text, HTML, RTF and PNG.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/desktop.hpp"

namespace tarvex::platform {

using ClipFormatId = std::uint32_t;
using Bytes = std::vector<std::uint8_t>;

// The predefined formats the program meets; registered names get numbers from 0xC000 up.
inline constexpr ClipFormatId kCfText = 1;
inline constexpr ClipFormatId kCfBitmap = 2;
inline constexpr ClipFormatId kCfDib = 8;
inline constexpr ClipFormatId kCfUnicodeText = 13;  // UTF-16LE, ended by a zero unit
inline constexpr ClipFormatId kCfHdrop = 15;
inline constexpr ClipFormatId kFirstRegisteredFormat = 0xC000;

inline constexpr std::string_view kHtmlFormat = "HTML Format";
inline constexpr std::string_view kRtfFormat = "Rich Text Format";
inline constexpr std::string_view kPngFormat = "PNG";
// Set by password managers beside a secret they copy: monitors and histories must leave it alone.
// The last one holds a 32-bit number; 0 means "keep out of the history".
inline constexpr std::string_view kExcludeFromMonitorFormat =
    "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr std::string_view kViewerIgnoreFormat = "Clipboard Viewer Ignore";
inline constexpr std::string_view kCanIncludeInHistoryFormat = "CanIncludeInClipboardHistory";

// The clipboard while it is open. Closing is destruction. Used on the thread that opened it.
class ClipboardSession {
 public:
  virtual ~ClipboardSession() = default;
  virtual bool available(ClipFormatId format) const = 0;
  // In the order they were set.
  virtual std::vector<ClipFormatId> formats() const = 0;
  // The whole block of that format; null when it is absent or cannot be read.
  virtual std::optional<Bytes> get(ClipFormatId format) const = 0;
  // Removes every format and makes the opener's window the owner. False when refused.
  virtual bool empty() = 0;
  // Replaces that format's block. False when refused (the clipboard then lacks that format).
  virtual bool set(ClipFormatId format, Bytes block) = 0;
};

enum class ClipFormat { Text, Html, Rtf, Png };

// What the clipboard holds in the four common forms; a form that is absent is not on the
// clipboard. `html` is the HTML fragment itself (the system's framing is added and stripped
// here), `rtf` the RTF document.
struct ClipboardContent {
  std::optional<std::string> text;  // UTF-8
  std::optional<std::string> html;
  std::optional<std::string> rtf;
  std::optional<Bytes> png;
  bool empty() const { return !text && !html && !rtf && !png; }
  bool operator==(const ClipboardContent&) const = default;
};

// Thread-safe. Opening fails at once while anyone else has the clipboard open; call it off the
// main thread, since other applications may keep it a while.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The same name (ignoring ASCII case) always gives the same number; 0 when refused.
  virtual ClipFormatId register_format(std::string_view name) = 0;
  // The registered name of a number; null for predefined or unknown numbers.
  virtual std::optional<std::string> format_name(ClipFormatId format) const = 0;
  // `owner` is the window that becomes the owner on `empty()`; 0 for none. The error is a plain
  // text (for example the clipboard is in use).
  virtual Result<std::unique_ptr<ClipboardSession>> open(WindowId owner) = 0;
  // Changes with every change of the content, by anyone. Never blocks.
  virtual std::uint64_t sequence() const = 0;
  // A clipboard format listener: `changed` runs after each change of the content, by anyone, on
  // the thread that made it and with no lock held, so it must be short (it normally posts work
  // elsewhere). The key ends the listening; a call already under way may still finish.
  virtual std::uint64_t add_listener(std::function<void()> changed) = 0;
  virtual void remove_listener(std::uint64_t key) = 0;

  // --- The four forms, each call one open and close ---
  Result<ClipboardContent> read();
  // The forms on the clipboard now, in the order of ClipFormat.
  Result<std::vector<ClipFormat>> formats();
  // Replaces the whole content with the forms given, and any further formats by name; an empty
  // content empties the clipboard.
  Result<> write(const ClipboardContent& content,
                 const std::vector<std::pair<std::string, Bytes>>& named = {});
};

// The four forms out of a clipboard's blocks; `get` gives the block of a format, or null.
ClipboardContent content_of(Clipboard& board,
                            const std::function<std::optional<Bytes>(ClipFormatId)>& get);

const char* clip_format_name(ClipFormat format);  // "text", "html", "rtf", "png"

// --- The byte forms of the formats, the same on every back-end ---

// UTF-8 to UTF-16LE with the ending zero unit; invalid input is replaced by U+FFFD.
Bytes unicode_text_block(std::string_view utf8);
// At most size / 2 units, up to the first zero unit; lone surrogates become U+FFFD.
std::string text_of_unicode_block(const Bytes& block);
// Lossy UTF-8 decoding: each invalid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The "HTML Format" data of a fragment: the 105-byte header of zero-padded offsets, the fragment
// inside <html><body> and the fragment comments. No NUL: callers that store it add one.
std::string html_format_data(std::string_view fragment);
// The fragment of "HTML Format" data (already cut at its NUL and made valid UTF-8): by the header's
// offsets when they are sound, else between the fragment comments, else the whole text.
std::string html_format_fragment(std::string_view data);

}  // namespace tarvex::platform
