// PNG images of captured pixels, and their data-URL form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarvex::window_manager {

// An 8-bit RGBA, non-interlaced PNG of BGRA rows (4 bytes a pixel, rows top to bottom, no gaps;
// a trailing part of a pixel is dropped). Captured pixels are opaque: the fourth byte the
// system's capture leaves carries no meaning (it is mostly 0, which would make the image
// invisible), so every pixel is written with alpha 255. Error: the pixel count is not
// width x height, or the encoder's.
Result<std::vector<std::uint8_t>> encode_bgra_png(std::span<const std::uint8_t> bgra,
                                                  std::uint32_t width, std::uint32_t height);
// "data:image/png;base64," and the PNG in standard base64 with its padding.
Result<std::string> png_data_url(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                 std::uint32_t height);

}  // namespace tarvex::window_manager
