// Screenshots of windows as PNG data URLs, and raw grabs of screen rectangles. Every call blocks
// on the graphics device interface: run them on the blocking pool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/native_windows.hpp"
#include "platform/raster.hpp"

namespace tarvex::window_manager {

struct WindowScreenshot {
  std::string png_base64;  // a PNG data URL
  std::string app_name;
  std::string window_title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::int64_t> hwnd;
};
// Keys in the record's order; `hwnd` null when absent.
OrderedJson to_json(const WindowScreenshot& shot);

// An allocator that leaves new bytes as they are: a capture buffer is written whole at once, so
// zeroing a 4K frame's 33 MB first only costs time.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    if constexpr (sizeof...(A) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};
using PixelBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// Rows top to bottom, blue, green, red and a fourth byte per pixel: 4 x width x height bytes.
struct ScreenGrab {
  PixelBytes pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The window painted by itself, else what the screen shows over its rectangle (covering windows
// included). Errors: "GetWindowRect failed", "Window has invalid size", "GetDC failed",
// "CreateCompatibleDC failed", "CreateCompatibleBitmap failed", "GetDIBits failed",
// "Failed to encode window screenshot PNG".
Result<WindowScreenshot> capture_window_png(const platform::NativeWindows& windows,
                                            platform::Raster& raster,
                                            platform::NativeWindow window);
// Errors first: "Invalid window handle" for 0, "Window handle is no longer valid".
Result<WindowScreenshot> capture_window_png_checked(const platform::NativeWindows& windows,
                                                    platform::Raster& raster,
                                                    platform::NativeWindow window);
// Errors first: "No foreground window found". Own windows are captured too.
Result<WindowScreenshot> capture_foreground_window_png(const platform::NativeWindows& windows,
                                                       platform::Raster& raster);
// Virtual-screen coordinates. Errors: "Capture size must be non-zero" (before any context is
// taken), "GetDC failed", "CreateCompatibleDC failed", "CreateCompatibleBitmap failed" (also for
// a negative size), "GetDIBits failed".
Result<ScreenGrab> grab_screen_rect(platform::Raster& raster, std::int32_t x, std::int32_t y,
                                    std::int32_t width, std::int32_t height);

}  // namespace tarvex::window_manager
