// Raster capture as the system's graphics device interface gives it: device contexts of the
// screen and of windows, memory contexts with bitmaps, copies from the screen, a window painting
// itself into a context, icons drawn into one, and the pixels read back as 32-bit rows.
#pragma once

#include <cstdint>

#include "platform/native_windows.hpp"

namespace tarvex::platform {

// A device context or a bitmap; 0 is a failed call.
using GdiHandle = std::uint64_t;

// PrintWindow's flag to render content that only the compositor draws.
inline constexpr std::uint32_t kPrintRenderFullContent = 2;

// Thread-safe; several captures may run at once, each with its own contexts. Every context and
// bitmap a caller obtains must be given back (select the old object back, delete the bitmap,
// delete the memory context, release the window or screen context), on every path.
class Raster {
 public:
  virtual ~Raster() = default;

  // The context of a window (0: of the whole virtual screen). 0: failed.
  virtual GdiHandle get_dc(NativeWindow window) = 0;
  virtual bool release_dc(NativeWindow window, GdiHandle dc) = 0;
  // A memory context compatible with `dc`, holding a 1 x 1 bitmap until one is selected.
  virtual GdiHandle create_compatible_dc(GdiHandle dc) = 0;
  virtual bool delete_dc(GdiHandle dc) = 0;
  // A bitmap of the context's format (32 bits per pixel). 0: failed, e.g. for a negative or too
  // large size.
  virtual GdiHandle create_compatible_bitmap(GdiHandle dc, std::int32_t width,
                                             std::int32_t height) = 0;
  // Selects a bitmap into a memory context; returns the one selected before (0: failed).
  virtual GdiHandle select_object(GdiHandle dc, GdiHandle object) = 0;
  // Fails for a bitmap still selected into a context.
  virtual bool delete_object(GdiHandle object) = 0;
  // Copies a rectangle of `src` (the screen's context: what is on screen there, covering windows
  // included) to `dst` at (x, y).
  virtual bool bit_blt(GdiHandle dst, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height, GdiHandle src, std::int32_t src_x,
                       std::int32_t src_y) = 0;
  // The window paints its whole self into `dc` at (0, 0), whatever covers it. False: the window
  // cannot be rendered this way.
  virtual bool print_window(NativeWindow window, GdiHandle dc, std::uint32_t flags) = 0;
  // Draws the icon into `dc` at (x, y), scaled to width x height, blended over what is there.
  virtual bool draw_icon(GdiHandle dc, std::int32_t x, std::int32_t y, IconHandle icon,
                         std::int32_t width, std::int32_t height) = 0;
  // Reads `lines` rows from `first` of the bitmap, top-down, as 4 bytes per pixel in the order
  // blue, green, red, and a fourth byte that carries no meaning (often 0). `out` holds
  // 4 x width x lines bytes; width and height describe the bitmap. Returns the rows read; 0:
  // failed.
  virtual std::uint32_t get_dib_bits(GdiHandle dc, GdiHandle bitmap, std::uint32_t first,
                                     std::uint32_t lines, std::uint8_t* out, std::int32_t width,
                                     std::int32_t height) = 0;
};

}  // namespace tarvex::platform
