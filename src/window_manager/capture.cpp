// Window and screen capture through the graphics device interface.
#include "window_manager/capture.hpp"

#include <algorithm>

#include "framework/plugins/log.hpp"
#include "window_manager/gdi_hold.hpp"
#include "window_manager/png.hpp"
#include "window_manager/window_info.hpp"

namespace tarvex::window_manager {
namespace {

using platform::GdiHandle;
using platform::NativeWindow;

// Reads the bitmap's rows, top-down; rows the system did not deliver are zero.
bool read_pixels(platform::Raster& raster, const GdiHold& hold, std::int32_t width,
                 std::int32_t height, PixelBytes& out) {
  // The product is taken in size_t, so large sizes do not overflow 32 bits: at 3840 x 2160 a row
  // is 15,360 bytes and the buffer 33,177,600.
  const std::size_t row = std::size_t(width) * 4;
  out.resize(row * std::size_t(height));
  const std::uint32_t got = raster.get_dib_bits(
      hold.mem(), hold.bitmap(), 0, static_cast<std::uint32_t>(height), out.data(), width, height);
  // PixelBytes leaves new bytes unset, so rows that were not delivered would otherwise hold
  // leftover memory. For a 400 x 300 image with 290 rows delivered, zeroing starts at byte 1600 x
  // 290 = 464,000 of 480,000. The min keeps the start within the buffer should the reported count
  // exceed the height.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(row * std::min<std::size_t>(got, height)),
            out.end(), 0);
  // A partial read counts as success, with its missing rows black; only zero rows is a failure.
  return got != 0;
}

}  // namespace

OrderedJson to_json(const WindowScreenshot& shot) {
  OrderedJson out;
  out["png_base64"] = shot.png_base64;
  out["app_name"] = shot.app_name;
  out["window_title"] = shot.window_title;
  out["width"] = shot.width;
  out["height"] = shot.height;
  // The key is written even without a handle, so readers find null rather than a missing key.
  out["hwnd"] = shot.hwnd ? OrderedJson(*shot.hwnd) : OrderedJson(nullptr);
  return out;
}

Result<WindowScreenshot> capture_window_png(const platform::NativeWindows& windows,
                                            platform::Raster& raster, NativeWindow window) {
  WindowScreenshot shot;
  shot.app_name = read_window_process_name(windows, window);
  shot.window_title = read_window_title(windows, window);
  auto rect = windows.window_rect(window);
  if (!rect) return fail("GetWindowRect failed");
  // This comes before any device context is taken, so a too small window costs no graphics calls.
  if (rect->width < 2 || rect->height < 2) return fail("Window has invalid size");
  const auto width = static_cast<std::int32_t>(rect->width);
  const auto height = static_cast<std::int32_t>(rect->height);

  // Declared outside the block so the pixels outlive the graphics objects, which are given back
  // before the slower PNG encoding starts.
  PixelBytes pixels;
  {
    GdiHold hold(raster, window);
    if (!hold.get_dc()) return fail("GetDC failed");
    if (!hold.create_dc()) return fail("CreateCompatibleDC failed");
    if (!hold.create_bitmap(width, height)) return fail("CreateCompatibleBitmap failed");
    if (!raster.print_window(window, hold.mem(), platform::kPrintRenderFullContent)) {
      // The window cannot paint itself: take what the screen shows there, whatever covers it.
      if (GdiHandle screen = raster.get_dc(0)) {
        // The source corner is the window's place on the screen and the target corner is (0, 0),
        // so the bitmap holds just the window's rectangle.
        raster.bit_blt(hold.mem(), 0, 0, width, height, screen, rect->x, rect->y);
        raster.release_dc(0, screen);
      }
    }
    const bool read = read_pixels(raster, hold, width, height, pixels);
    // Released after the read, which needs the bitmap, and before the result is tested, so both
    // outcomes give everything back here.
    hold.release();
    if (!read) return fail("GetDIBits failed");
  }
  auto url = png_data_url(pixels, rect->width, rect->height);
  if (!url) return fail("Failed to encode window screenshot PNG");
  shot.png_base64 = std::move(*url);
  shot.width = rect->width;
  shot.height = rect->height;
  shot.hwnd = window;
  return shot;
}

Result<WindowScreenshot> capture_window_png_checked(const platform::NativeWindows& windows,
                                                    platform::Raster& raster, NativeWindow window) {
  if (window == 0) return fail("Invalid window handle");
  // The window can still close after this check; the capture then fails at one of its own steps,
  // such as reading the rectangle.
  if (!windows.is_window(window)) return fail("Window handle is no longer valid");
  return capture_window_png(windows, raster, window);
}

Result<WindowScreenshot> capture_foreground_window_png(const platform::NativeWindows& windows,
                                                       platform::Raster& raster) {
  auto fg = windows.foreground();
  if (!fg) return fail("No foreground window found");
  return capture_window_png(windows, raster, *fg);
}

Result<ScreenGrab> grab_screen_rect(platform::Raster& raster, std::int32_t x, std::int32_t y,
                                    std::int32_t width, std::int32_t height) {
  // Only zero is refused here. A negative size goes on and fails when the bitmap is created.
  if (width == 0 || height == 0) return fail("Capture size must be non-zero");
  // Window 0 stands for the whole screen, so hold.dc() below is the copy's source and x and y may
  // be negative on monitors left of or above the primary one.
  GdiHold hold(raster, 0);
  if (!hold.get_dc()) return fail("GetDC failed");
  if (!hold.create_dc()) return fail("CreateCompatibleDC failed");
  if (!hold.create_bitmap(width, height)) return fail("CreateCompatibleBitmap failed");
  raster.bit_blt(hold.mem(), 0, 0, width, height, hold.dc(), x, y);
  ScreenGrab grab;
  const bool read = read_pixels(raster, hold, width, height, grab.pixels);
  hold.release();
  if (!read) return fail("GetDIBits failed");
  grab.width = static_cast<std::uint32_t>(width);
  grab.height = static_cast<std::uint32_t>(height);
  return grab;
}

}  // namespace tarvex::window_manager
