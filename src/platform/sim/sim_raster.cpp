// The sim back-end's graphics device interface.
#include "platform/sim/sim_raster.hpp"

#include <algorithm>
#include <cstring>

#include "platform/numeric.hpp"

namespace tarvex::platform::sim {

// Keeps tables of contexts and bitmaps under handles from one counter, so a handle never names
// both a context and a bitmap, and 0 means failure or none. A capture gets a screen or window
// context, creates a memory context and a bitmap, selects the one into the other, draws with
// bit_blt, print_window or draw_icon, and reads the rows with get_dib_bits. Drawing reaches a
// bitmap only through the memory context it is selected in. The public methods hold mu_
// throughout, also while they call the desktop.
SimRaster::SimRaster(std::shared_ptr<SimDesktop> desktop) : desktop_(std::move(desktop)) {}

void SimRaster::fail_next(GdiCall call, int count) {
  std::lock_guard lock(mu_);
  // Counts add up: two requests for one failure make the next two calls of that kind fail.
  failures_[call] += count;
}

std::size_t SimRaster::held() const {
  std::lock_guard lock(mu_);
  std::size_t n = dcs_.size();
  // Stock bitmaps are left out because the caller never created them: a new memory context with
  // one created bitmap counts as 2, not 3.
  for (const auto& [h, b] : bitmaps_)
    if (!b.stock) ++n;
  return n;
}

std::size_t SimRaster::calls(GdiCall call) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

// Counts the call before deciding, so calls made to fail show up in calls() too. The caller must
// hold mu_.
bool SimRaster::take_failure_locked(GdiCall call) {
  ++calls_[call];
  auto it = failures_.find(call);
  if (it == failures_.end() || it->second == 0) return false;
  --it->second;
  return true;
}

GdiHandle SimRaster::get_dc(NativeWindow window) {
  std::lock_guard lock(mu_);
  if (take_failure_locked(GdiCall::GetDC)) return 0;
  if (window != 0 && !desktop_->is_window(window)) return 0;
  GdiHandle h = next_++;
  dcs_[h] = Dc{window == 0 ? DcKind::Screen : DcKind::Window, window, 0};
  return h;
}

bool SimRaster::release_dc(NativeWindow window, GdiHandle dc) {
  std::lock_guard lock(mu_);
  auto it = dcs_.find(dc);
  // The window must be the one given to get_dc, and memory contexts are refused here because they
  // end through delete_dc.
  if (it == dcs_.end() || it->second.kind == DcKind::Memory || it->second.window != window)
    return false;
  dcs_.erase(it);
  return true;
}

GdiHandle SimRaster::create_compatible_dc(GdiHandle dc) {
  std::lock_guard lock(mu_);
  if (take_failure_locked(GdiCall::CreateCompatibleDC)) return 0;
  if (dc != 0 && !dcs_.count(dc)) return 0;
  // The stock bitmap takes the first of two handles: on a new object it is 0x5000 and the context
  // 0x5001.
  GdiHandle stock = next_++;
  Bitmap b;
  b.pixels = Pixels{1, 1, std::vector<std::uint8_t>(4, 0)};
  b.stock = true;
  GdiHandle h = next_++;
  b.selected_in = h;
  bitmaps_[stock] = std::move(b);
  dcs_[h] = Dc{DcKind::Memory, 0, stock};
  return h;
}

bool SimRaster::delete_dc(GdiHandle dc) {
  std::lock_guard lock(mu_);
  auto it = dcs_.find(dc);
  if (it == dcs_.end() || it->second.kind != DcKind::Memory) return false;
  if (auto b = bitmaps_.find(it->second.selected); b != bitmaps_.end()) {
    if (b->second.stock)
      bitmaps_.erase(b);
    else
      b->second.selected_in = 0;  // still to be deleted by its owner
  }
  dcs_.erase(it);
  return true;
}

GdiHandle SimRaster::create_compatible_bitmap(GdiHandle dc, std::int32_t width,
                                              std::int32_t height) {
  std::lock_guard lock(mu_);
  if (take_failure_locked(GdiCall::CreateCompatibleBitmap)) return 0;
  // The side limit keeps the largest bitmap at 16384 x 16384 x 4 bytes, which is 1 GiB.
  if (!dcs_.count(dc) || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
    return 0;
  GdiHandle h = next_++;
  Bitmap b;
  b.pixels.width = width;
  b.pixels.height = height;
  b.pixels.bgra.assign(std::size_t(width) * std::size_t(height) * 4, 0);
  bitmaps_[h] = std::move(b);
  return h;
}

GdiHandle SimRaster::select_object(GdiHandle dc, GdiHandle object) {
  std::lock_guard lock(mu_);
  if (take_failure_locked(GdiCall::SelectObject)) return 0;
  auto d = dcs_.find(dc);
  auto b = bitmaps_.find(object);
  if (d == dcs_.end() || d->second.kind != DcKind::Memory || b == bitmaps_.end()) return 0;
  // A bitmap can be in one memory context at a time; selecting it again into the same context is
  // allowed.
  if (b->second.selected_in != 0 && b->second.selected_in != dc) return 0;
  GdiHandle old = d->second.selected;
  // The old bitmap is released before the new one is marked. In the other order, selecting the
  // bitmap already held would leave it marked free, and delete_object would erase it while the
  // context still uses it.
  if (auto o = bitmaps_.find(old); o != bitmaps_.end()) o->second.selected_in = 0;
  b->second.selected_in = dc;
  d->second.selected = object;
  return old;
}

bool SimRaster::delete_object(GdiHandle object) {
  std::lock_guard lock(mu_);
  auto b = bitmaps_.find(object);
  // A selected bitmap cannot be deleted: another must first be selected in its place, or its
  // context deleted.
  if (b == bitmaps_.end() || b->second.selected_in != 0) return false;
  bitmaps_.erase(b);
  return true;
}

// The pointer leads into bitmaps_ and is good only while mu_ is held and the bitmap exists.
Pixels* SimRaster::target_locked(GdiHandle dc) {
  auto d = dcs_.find(dc);
  if (d == dcs_.end() || d->second.kind != DcKind::Memory) return nullptr;
  auto b = bitmaps_.find(d->second.selected);
  return b == bitmaps_.end() ? nullptr : &b->second.pixels;
}

// Only copies from the screen's context into a memory context are modelled; a window's context
// shows the window's own part of the screen, as it does for a visible window.
bool SimRaster::bit_blt(GdiHandle dst, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::int32_t height, GdiHandle src, std::int32_t src_x,
                        std::int32_t src_y) {
  std::lock_guard lock(mu_);
  if (take_failure_locked(GdiCall::BitBlt)) return false;
  Pixels* out = target_locked(dst);
  auto s = dcs_.find(src);
  if (!out || s == dcs_.end() || s->second.kind == DcKind::Memory || width <= 0 || height <= 0)
    return false;
  // 64-bit sums keep a window's origin plus the source offset from overflowing before the clamp.
  // With a window at (100, 50), source (10, 5) becomes (110, 55) on the screen.
  std::int64_t sx = src_x, sy = src_y;
  if (s->second.kind == DcKind::Window) {
    auto r = desktop_->window_rect(s->second.window);
    if (!r) return false;
    sx += r->x;
    sy += r->y;
  }
  Rect area{clamp_i32(sx), clamp_i32(sy), static_cast<std::uint32_t>(width),
            static_cast<std::uint32_t>(height)};
  // Pixels of the destination outside its bitmap are dropped by the desktop's own clipping.
  Pixels scratch;
  const bool whole = x == 0 && y == 0 && width == out->width && height == out->height;
  if (whole) {
    // Zeroed first unless one monitor covers the area, so that pixels paint_screen does not write
    // come out black instead of keeping an earlier picture.
    if (!desktop_->covered_by_one_monitor(area)) std::fill(out->bgra.begin(), out->bgra.end(), 0);
    desktop_->paint_screen(area, *out, 0, 0);
    return true;
  }
  scratch.width = width;
  scratch.height = height;
  scratch.bgra.assign(std::size_t(width) * height * 4, 0);
  desktop_->paint_screen(area, scratch, 0, 0);
  for (std::int32_t row = 0; row < height; ++row) {
    std::int64_t ty = std::int64_t(y) + row;
    if (ty < 0 || ty >= out->height) continue;
    // Clips the row to the bitmap and shifts the source by the same amount. With x = -2, width 5
    // and a bitmap 10 wide, columns 0 to 2 are written from scratch columns 2 to 4.
    std::int64_t tx0 = std::max<std::int64_t>(x, 0);
    std::int64_t tx1 = std::min<std::int64_t>(std::int64_t(x) + width, out->width);
    if (tx0 >= tx1) continue;
    std::memcpy(out->bgra.data() + (ty * out->width + tx0) * 4,
                scratch.bgra.data() + (std::int64_t(row) * width + (tx0 - x)) * 4,
                static_cast<std::size_t>(tx1 - tx0) * 4);
  }
  return true;
}

bool SimRaster::print_window(NativeWindow window, GdiHandle dc, std::uint32_t flags) {
  (void)flags;
  std::lock_guard lock(mu_);
  if (take_failure_locked(GdiCall::PrintWindow)) return false;
  Pixels* out = target_locked(dc);
  if (!out) return false;
  return desktop_->paint_window(window, *out);
}

bool SimRaster::draw_icon(GdiHandle dc, std::int32_t x, std::int32_t y, IconHandle icon,
                          std::int32_t width, std::int32_t height) {
  std::lock_guard lock(mu_);
  if (take_failure_locked(GdiCall::DrawIcon)) return false;
  Pixels* out = target_locked(dc);
  auto px = desktop_->icon_pixels(icon);
  if (!out || !px || width <= 0 || height <= 0) return false;
  for (std::int32_t ty = 0; ty < height; ++ty) {
    for (std::int32_t tx = 0; tx < width; ++tx) {
      std::int64_t ox = std::int64_t(x) + tx, oy = std::int64_t(y) + ty;
      if (ox < 0 || oy < 0 || ox >= out->width || oy >= out->height) continue;
      // Picks the nearest source pixel. Dividing by height before multiplying by the icon's width
      // gives a whole source row: drawing 32 rows into 16, row 5 reads row 10.
      const std::uint8_t* s =
          px->bgra.data() + (std::int64_t(ty) * px->height / height * px->width +
                             std::int64_t(tx) * px->width / width) *
                                4;
      std::uint8_t* d = out->bgra.data() + (oy * out->width + ox) * 4;
      // Blends by the icon's alpha and leaves the fourth byte alone. Source 200 over 100 at alpha
      // 128 gives (25600 + 12700) / 255 = 150.
      const unsigned a = s[3];
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<std::uint8_t>((s[c] * a + d[c] * (255 - a)) / 255);
    }
  }
  return true;
}

std::uint32_t SimRaster::get_dib_bits(GdiHandle dc, GdiHandle bitmap, std::uint32_t first,
                                      std::uint32_t lines, std::uint8_t* out, std::int32_t width,
                                      std::int32_t height) {
  std::lock_guard lock(mu_);
  if (take_failure_locked(GdiCall::GetDIBits)) return 0;
  auto b = bitmaps_.find(bitmap);
  if (!dcs_.count(dc) || b == bitmaps_.end() || !out) return 0;
  const Pixels& px = b->second.pixels;
  // The requested size must equal the bitmap's, as nothing is scaled, and the start row must lie
  // inside it.
  if (width != px.width || height != px.height || first >= std::uint32_t(px.height)) return 0;
  // Asking for 20 lines from row 90 of a 100-row bitmap copies and returns 10; out needs room for
  // that many rows of width x 4 bytes.
  std::uint32_t n = std::min<std::uint32_t>(lines, std::uint32_t(px.height) - first);
  std::memcpy(out, px.bgra.data() + std::size_t(first) * px.width * 4,
              std::size_t(n) * px.width * 4);
  return n;
}

}  // namespace tarvex::platform::sim
