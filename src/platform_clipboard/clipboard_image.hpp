// Images onto the clipboard: the PNG bytes as "PNG" and a 24-bit bitmap decoded from them, so that
// applications reading either find the image.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.hpp"
#include "platform/clipboard.hpp"

namespace tarvex::platform_clipboard {

// An image decoded to RGBA, rows top to bottom.
struct RgbaImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  platform::Bytes pixels;
};

// The first frame of a PNG, palettes and low bit depths expanded, transparency made alpha, 16-bit
// channels reduced to 8; more than 64 MiB decoded is refused. Errors are the exact texts
// "PNG bytes are empty", "PNG decode failed: …", "PNG output buffer size overflow", "PNG frame
// failed: …", "Invalid PNG dimensions".
Result<RgbaImage> decode_png_rgba(const platform::Bytes& png);
// The CF_DIB block: 40-byte header, bottom-up BGR rows padded to four bytes, alpha dropped.
platform::Bytes dib_of(const RgbaImage& image);

struct ImageClipboardOptions {
  // The window to own the clipboard; 0 for none.
  platform::WindowId owner = 0;
  // Waits between open attempts; the real sleep when empty.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Decodes first (a bad image leaves the clipboard alone), then opens with up to 8 attempts 25 ms
// apart and replaces the clipboard with "PNG" and CF_DIB. A refused bitmap is only logged.
Result<> set_png_clipboard(platform::Clipboard& board, const platform::Bytes& png,
                           const ImageClipboardOptions& options = {});

}  // namespace tarvex::platform_clipboard
