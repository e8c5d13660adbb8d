// The sim back-end's graphics device interface: contexts and bitmaps over the desktop's
// composited picture, with a count of what is held and failures on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/raster.hpp"
#include "platform/sim/sim_desktop.hpp"

namespace tarvex::platform::sim {

// The calls that can be made to fail.
enum class GdiCall {
  GetDC,
  CreateCompatibleDC,
  CreateCompatibleBitmap,
  SelectObject,
  BitBlt,
  PrintWindow,
  DrawIcon,
  GetDIBits
};

class SimRaster final : public Raster {
 public:
  explicit SimRaster(std::shared_ptr<SimDesktop> desktop);

  // The next `count` calls of that kind fail.
  void fail_next(GdiCall call, int count = 1);
  // Contexts and bitmaps obtained and not given back yet; 0 when every path cleaned up.
  std::size_t held() const;
  // Calls made, by kind, to see that a path stopped before touching anything.
  std::size_t calls(GdiCall call) const;
  // The largest bitmap side it creates, as memory limits a real one.
  static constexpr std::int32_t kMaxSide = 16384;

  GdiHandle get_dc(NativeWindow window) override;
  bool release_dc(NativeWindow window, GdiHandle dc) override;
  GdiHandle create_compatible_dc(GdiHandle dc) override;
  bool delete_dc(GdiHandle dc) override;
  GdiHandle create_compatible_bitmap(GdiHandle dc, std::int32_t width,
                                     std::int32_t height) override;
  GdiHandle select_object(GdiHandle dc, GdiHandle object) override;
  bool delete_object(GdiHandle object) override;
  bool bit_blt(GdiHandle dst, std::int32_t x, std::int32_t y, std::int32_t width,
               std::int32_t height, GdiHandle src, std::int32_t src_x, std::int32_t src_y) override;
  bool print_window(NativeWindow window, GdiHandle dc, std::uint32_t flags) override;
  bool draw_icon(GdiHandle dc, std::int32_t x, std::int32_t y, IconHandle icon, std::int32_t width,
                 std::int32_t height) override;
  std::uint32_t get_dib_bits(GdiHandle dc, GdiHandle bitmap, std::uint32_t first,
                             std::uint32_t lines, std::uint8_t* out, std::int32_t width,
                             std::int32_t height) override;

 private:
  enum class DcKind { Screen, Window, Memory };
  struct Dc {
    DcKind kind = DcKind::Memory;
    NativeWindow window = 0;
    GdiHandle selected = 0;  // memory contexts: the bitmap in it
  };
  struct Bitmap {
    Pixels pixels;
    GdiHandle selected_in = 0;
    bool stock = false;  // the 1 x 1 bitmap a new memory context holds
  };
  bool take_failure_locked(GdiCall call);
  Pixels* target_locked(GdiHandle dc);

  std::shared_ptr<SimDesktop> desktop_;
  mutable std::mutex mu_;
  std::map<GdiHandle, Dc> dcs_;
  std::map<GdiHandle, Bitmap> bitmaps_;
  std::map<GdiCall, int> failures_;
  std::map<GdiCall, std::size_t> calls_;
  GdiHandle next_ = 0x5000;
};

}  // namespace tarvex::platform::sim
