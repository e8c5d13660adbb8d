// Raster capture as both back-ends must give it: the screen's picture over a window of ours, the
// window painting itself, and the graphics objects' rules of ownership.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/conformance/conformance.hpp"
#include "platform/raster.hpp"

namespace tarvex::platform::conformance {
namespace {

constexpr Rect kWindowBounds{240, 180, 64, 40};

// The context of a window (0: the screen), a memory context beside it and a bitmap of the size
// selected there, given back in the system's order.
class Capture {
 public:
  Capture(Raster& raster, NativeWindow window, std::int32_t width, std::int32_t height)
      : raster_(raster), window_(window), width_(width), height_(height) {
    dc_ = raster_.get_dc(window_);
    if (dc_) mem_ = raster_.create_compatible_dc(dc_);
    if (mem_) bitmap_ = raster_.create_compatible_bitmap(dc_, width, height);
    if (bitmap_) old_ = raster_.select_object(mem_, bitmap_);
  }
  ~Capture() {
    if (old_) raster_.select_object(mem_, old_);
    if (bitmap_) raster_.delete_object(bitmap_);
    if (mem_) raster_.delete_dc(mem_);
    if (dc_) raster_.release_dc(window_, dc_);
  }
  bool ready() const { return old_ != 0; }
  GdiHandle dc() const { return dc_; }
  GdiHandle mem() const { return mem_; }
  // The bitmap's rows, top-down, 4 bytes a pixel; empty when they could not be read.
  std::vector<std::uint8_t> pixels() const {
    std::vector<std::uint8_t> out(std::size_t(width_) * height_ * 4);
    const auto rows = raster_.get_dib_bits(mem_, bitmap_, 0, static_cast<std::uint32_t>(height_),
                                           out.data(), width_, height_);
    if (rows != static_cast<std::uint32_t>(height_)) out.clear();
    return out;
  }

 private:
  Raster& raster_;
  NativeWindow window_;
  std::int32_t width_, height_;
  GdiHandle dc_ = 0, mem_ = 0, bitmap_ = 0, old_ = 0;
};

// Every pixel white in its blue, green and red bytes; the fourth carries nothing.
bool all_white(const std::vector<std::uint8_t>& bgra) {
  if (bgra.empty()) return false;
  for (std::size_t i = 0; i < bgra.size(); i += 4)
    if (bgra[i] != 0xFF || bgra[i + 1] != 0xFF || bgra[i + 2] != 0xFF) return false;
  return true;
}

class RasterConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    raster_ = backend_.services.raster();
    ASSERT_TRUE(raster_);
    window_ = open_window(backend_, "raster conformance", kWindowBounds);
    ASSERT_TRUE(window_);
  }
  Backend backend_ = make_backend();
  std::shared_ptr<Raster> raster_;
  std::unique_ptr<TestWindow> window_;
};

TEST_F(RasterConformance, TheScreenAndTheWindowsOwnContextShowItsWhite) {
  const auto w = static_cast<std::int32_t>(kWindowBounds.width);
  const auto h = static_cast<std::int32_t>(kWindowBounds.height);
  // The screen's context, in virtual-screen coordinates. The window paints a moment after it
  // is shown.
  Capture screen(*raster_, 0, w, h);
  ASSERT_TRUE(screen.ready());
  EXPECT_TRUE(eventually([&] {
    return raster_->bit_blt(screen.mem(), 0, 0, w, h, screen.dc(), kWindowBounds.x,
                            kWindowBounds.y) &&
           all_white(screen.pixels());
  }));
  // The window's context starts at its own outer corner.
  Capture own(*raster_, window_->handle(), w, h);
  ASSERT_TRUE(own.ready());
  EXPECT_TRUE(raster_->bit_blt(own.mem(), 0, 0, w, h, own.dc(), 0, 0));
  EXPECT_TRUE(all_white(own.pixels()));
}

TEST_F(RasterConformance, TheWindowPaintsItselfIntoAMemoryContext) {
  const auto w = static_cast<std::int32_t>(kWindowBounds.width);
  const auto h = static_cast<std::int32_t>(kWindowBounds.height);
  Capture capture(*raster_, window_->handle(), w, h);
  ASSERT_TRUE(capture.ready());
  EXPECT_TRUE(eventually([&] {
    return raster_->print_window(window_->handle(), capture.mem(), kPrintRenderFullContent) &&
           all_white(capture.pixels());
  }));
}

TEST_F(RasterConformance, SelectionAndDeletionFollowTheObjectsOwnership) {
  GdiHandle screen = raster_->get_dc(0);
  ASSERT_NE(screen, 0u);
  GdiHandle mem = raster_->create_compatible_dc(screen);
  ASSERT_NE(mem, 0u);
  GdiHandle first = raster_->create_compatible_bitmap(screen, 8, 4);
  GdiHandle second = raster_->create_compatible_bitmap(screen, 8, 4);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);

  // A new memory context holds a bitmap of its own, which the first selection hands back.
  const GdiHandle original = raster_->select_object(mem, first);
  EXPECT_NE(original, 0u);
  EXPECT_NE(original, first);
  EXPECT_EQ(raster_->select_object(mem, second), first);
  EXPECT_FALSE(raster_->delete_object(second)) << "deleted while selected";
  EXPECT_TRUE(raster_->delete_object(first));

  // A request for more rows than the bitmap has reads the rows there are.
  std::vector<std::uint8_t> rows(8 * 4 * 100);
  EXPECT_EQ(raster_->get_dib_bits(mem, second, 0, 100, rows.data(), 8, 4), 4u);

  EXPECT_EQ(raster_->select_object(mem, original), second);
  EXPECT_TRUE(raster_->delete_object(second));
  EXPECT_TRUE(raster_->delete_dc(mem));
  EXPECT_TRUE(raster_->release_dc(0, screen));
}

TEST_F(RasterConformance, BitmapsOfNoOrImpossibleSizeAreRefused) {
  GdiHandle screen = raster_->get_dc(0);
  ASSERT_NE(screen, 0u);
  const struct {
    std::int32_t width, height;
  } sizes[] = {{-1, 10}, {10, -1}, {-16, -16}, {0, 10}, {10, 0}, {100000, 100000}};
  for (const auto& s : sizes) {
    const GdiHandle bitmap = raster_->create_compatible_bitmap(screen, s.width, s.height);
    EXPECT_EQ(bitmap, 0u) << s.width << " x " << s.height;
    if (bitmap) raster_->delete_object(bitmap);
  }
  EXPECT_TRUE(raster_->release_dc(0, screen));
}

}  // namespace
}  // namespace tarvex::platform::conformance
