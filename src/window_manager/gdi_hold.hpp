// The contexts and bitmap one capture holds, given back in the system's order on every path.
#pragma once

#include "platform/raster.hpp"

namespace tarvex::window_manager {

// What one capture holds of the graphics device interface, given back in the system's order
// (old object reselected, bitmap deleted, memory context deleted, window or screen context
// released) whichever way the capture ends.
class GdiHold {
 public:
  GdiHold(platform::Raster& raster, platform::NativeWindow window)
      : raster_(raster), window_(window) {}
  GdiHold(const GdiHold&) = delete;
  GdiHold& operator=(const GdiHold&) = delete;
  ~GdiHold() { release(); }

  bool get_dc() { return (dc_ = raster_.get_dc(window_)) != 0; }
  bool create_dc() { return (mem_ = raster_.create_compatible_dc(dc_)) != 0; }
  bool create_bitmap(std::int32_t width, std::int32_t height) {
    bitmap_ = raster_.create_compatible_bitmap(dc_, width, height);
    if (bitmap_ == 0) return false;
    old_ = raster_.select_object(mem_, bitmap_);
    return true;
  }
  bool selected() const { return old_ != 0; }
  platform::GdiHandle dc() const { return dc_; }
  platform::GdiHandle mem() const { return mem_; }
  platform::GdiHandle bitmap() const { return bitmap_; }
  void release() {
    if (old_ != 0) raster_.select_object(mem_, old_);
    if (bitmap_ != 0) raster_.delete_object(bitmap_);
    if (mem_ != 0) raster_.delete_dc(mem_);
    if (dc_ != 0) raster_.release_dc(window_, dc_);
    old_ = bitmap_ = mem_ = dc_ = 0;
  }

 private:
  platform::Raster& raster_;
  platform::NativeWindow window_;
  platform::GdiHandle dc_ = 0, mem_ = 0, bitmap_ = 0, old_ = 0;
};

}  // namespace tarvex::window_manager
