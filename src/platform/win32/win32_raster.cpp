// Raster capture on Windows' graphics device interface: screen and window contexts, memory
// contexts with compatible bitmaps, and the bits read back as a top-down 32-bit DIB.
#include "platform/win32/win32_raster.hpp"

#include <map>
#include <mutex>

#include "platform/win32/win32_util.hpp"

namespace tarvex::platform::win32 {

namespace {

template <typename H>
H gdi_to(GdiHandle h) {
  return reinterpret_cast<H>(static_cast<std::uintptr_t>(h));
}
GdiHandle from_gdi(const void* h) {
  return static_cast<GdiHandle>(reinterpret_cast<std::uintptr_t>(h));
}
HWND raster_hwnd(NativeWindow window) {
  return reinterpret_cast<HWND>(static_cast<std::intptr_t>(window));
}

class Win32Raster final : public Raster {
 public:
  GdiHandle get_dc(NativeWindow window) override {
    // The screen's context spans the virtual screen, in its own coordinates; a window's
    // covers the whole window, frame included, as its rectangle does.
    return from_gdi(window == 0 ? GetDC(nullptr) : GetWindowDC(raster_hwnd(window)));
  }

  bool release_dc(NativeWindow window, GdiHandle dc) override {
    return ReleaseDC(window == 0 ? nullptr : raster_hwnd(window), gdi_to<HDC>(dc)) == 1;
  }

  GdiHandle create_compatible_dc(GdiHandle dc) override {
    return from_gdi(CreateCompatibleDC(gdi_to<HDC>(dc)));
  }

  bool delete_dc(GdiHandle dc) override {
    {
      std::lock_guard lock(mu_);
      std::erase_if(selected_, [&](const auto& entry) { return entry.second == dc; });
    }
    return DeleteDC(gdi_to<HDC>(dc)) != 0;
  }

  GdiHandle create_compatible_bitmap(GdiHandle dc, std::int32_t width,
                                     std::int32_t height) override {
    // The system answers an empty size with its shared 1 x 1 bitmap, and Wine makes a bitmap
    // for a negative one: neither is the bitmap asked for.
    if (width <= 0 || height <= 0) return 0;
    return from_gdi(CreateCompatibleBitmap(gdi_to<HDC>(dc), width, height));
  }

  GdiHandle select_object(GdiHandle dc, GdiHandle object) override {
    HGDIOBJ old = SelectObject(gdi_to<HDC>(dc), gdi_to<HGDIOBJ>(object));
    if (old == nullptr || old == HGDI_ERROR) return 0;
    std::lock_guard lock(mu_);
    selected_.erase(from_gdi(old));
    selected_[object] = dc;
    return from_gdi(old);
  }

  bool delete_object(GdiHandle object) override {
    {
      // The documentation has DeleteObject fail for a bitmap still selected into a context;
      // Wine answers success and deletes it once deselected. The refusal is kept here, so a
      // path that gives things back out of order is seen on both.
      std::lock_guard lock(mu_);
      if (selected_.count(object)) return false;
    }
    return DeleteObject(gdi_to<HGDIOBJ>(object)) != 0;
  }

  bool bit_blt(GdiHandle dst, std::int32_t x, std::int32_t y, std::int32_t width,
               std::int32_t height, GdiHandle src, std::int32_t src_x,
               std::int32_t src_y) override {
    // CAPTUREBLT takes layered windows too, as the screen shows them.
    return BitBlt(gdi_to<HDC>(dst), x, y, width, height, gdi_to<HDC>(src), src_x, src_y,
                  SRCCOPY | CAPTUREBLT) != 0;
  }

  bool print_window(NativeWindow window, GdiHandle dc, std::uint32_t flags) override {
    return PrintWindow(raster_hwnd(window), gdi_to<HDC>(dc), flags) != 0;
  }

  bool draw_icon(GdiHandle dc, std::int32_t x, std::int32_t y, IconHandle icon, std::int32_t width,
                 std::int32_t height) override {
    return DrawIconEx(gdi_to<HDC>(dc), x, y,
                      reinterpret_cast<HICON>(static_cast<std::uintptr_t>(icon)), width, height, 0,
                      nullptr, DI_NORMAL) != 0;
  }

  std::uint32_t get_dib_bits(GdiHandle dc, GdiHandle bitmap, std::uint32_t first,
                             std::uint32_t lines, std::uint8_t* out, std::int32_t width,
                             std::int32_t height) override {
    if (!out || lines == 0 || width <= 0 || height <= 0) return 0;
    HDC hdc = gdi_to<HDC>(dc);
    HBITMAP hbm = gdi_to<HBITMAP>(bitmap);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // The bitmap must not be selected into a context while its bits are read: a stand-in takes
    // its place in `dc` meanwhile.
    HBITMAP stand_in = nullptr;
    if (GetCurrentObject(hdc, OBJ_BITMAP) == hbm) {
      stand_in = CreateBitmap(1, 1, 1, 1, nullptr);
      if (stand_in) SelectObject(hdc, stand_in);
    }
    const int got = GetDIBits(hdc, hbm, first, lines, out, &info, DIB_RGB_COLORS);
    if (stand_in) {
      SelectObject(hdc, hbm);
      DeleteObject(stand_in);
    }
    return got > 0 ? static_cast<std::uint32_t>(got) : 0;
  }

 private:
  std::mutex mu_;
  // The bitmaps selected through us, by the memory context holding each.
  std::map<GdiHandle, GdiHandle> selected_;
};

}  // namespace

std::shared_ptr<Raster> make_raster() {
  return std::make_shared<Win32Raster>();
}

}  // namespace tarvex::platform::win32
