// Window and screen capture on a scene: images decoded back to the pixels the scene shows, the
// texts of every failure, and every context given back.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>

#include "base/text.hpp"
#include "platform/sim/sim_world.hpp"
#include "window_manager/capture.hpp"
#include "window_manager/png.hpp"

namespace tarvex::window_manager {
namespace {

using platform::sim::GdiCall;
using platform::sim::SimWorld;

// A decoded picture, four bytes per pixel in red, green, blue, alpha order, rows from top to
// bottom without padding.
struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const {  // 0xRRGGBBAA
    // In a picture 400 wide, at(200, 10) reads from byte (10 x 400 + 200) x 4 = 16,800. There is
    // no bounds check, so tests must stay inside the picture.
    const std::uint8_t* p = rgba.data() + (std::size_t(y) * width + x) * 4;
    // The first byte is widened before its shift because a value of 128 or more moved up 24 bits
    // does not fit a signed int; the other shifts do fit.
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  }
};

// Uses libpng's simplified reader in its required order: the version is set before the header is
// read, and the format before the buffer is sized, since PNG_IMAGE_SIZE depends on it. A stride of
// 0 lets libpng work out the row length.
Image decode_png(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_RGBA;
  Image out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr));
  return out;
}

// A search from position 0 backwards can match only at the start, so the prefix must open the
// string. Undecodable text is reported and gives an empty vector instead of dereferencing a failed
// result.
std::vector<std::uint8_t> from_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  auto bytes = base::base64_decode(url.substr(prefix.size()));
  EXPECT_TRUE(bytes);
  return bytes.value_or(std::vector<std::uint8_t>{});
}

void save(const std::string& name, const std::vector<std::uint8_t>& png) {
  std::filesystem::create_directories(TARVEX_TEST_OUTPUT_DIR);
  // Binary mode matters on Windows, where text mode would expand the newline bytes inside a PNG
  // and corrupt it.
  std::ofstream(std::filesystem::path(TARVEX_TEST_OUTPUT_DIR) / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

class CaptureTest : public ::testing::Test {
 protected:
  // Runs before each test, so a focus change, an injected failure or a new window in one test does
  // not reach the next.
  void SetUp() override {
    auto w = SimWorld::load(std::string(TARVEX_SCENES_DIR) + "/capture.json");
    ASSERT_TRUE(w) << w.error();
    world = *w;
    desk = world->desktop();
    gdi = world->raster();
  }
  std::shared_ptr<SimWorld> world;
  std::shared_ptr<platform::sim::SimDesktop> desk;
  std::shared_ptr<platform::sim::SimRaster> gdi;
  static constexpr platform::NativeWindow kBlue = 70000, kOrange = 70004;
};

// Blue lies partly under Orange in the scene, so seeing Blue's fill at a covered point proves that
// the picture came from the window and not from the screen.
TEST_F(CaptureTest, AWindowPaintsItselfEvenWhenCoveredAndDecodesToItsPixels) {
  auto shot = capture_window_png_checked(*desk, *gdi, kBlue);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->app_name, "blue.exe");
  EXPECT_EQ(shot->window_title, "Blue");
  EXPECT_EQ(shot->width, 400u);
  EXPECT_EQ(shot->height, 300u);
  EXPECT_EQ(shot->hwnd, kBlue);
  auto png = from_data_url(shot->png_base64);
  save("window-blue.png", png);
  Image img = decode_png(png);
  ASSERT_EQ(img.width, 400u);
  EXPECT_EQ(img.at(200, 200), 0x1E50C8FFu);  // its own fill, under the orange window on screen
  EXPECT_EQ(img.at(200, 10), 0xDFE3E8FFu);   // an unfocused title bar
  EXPECT_EQ(img.at(0, 0), 0x6B7280FFu);      // the frame
  EXPECT_EQ(gdi->held(), 0u);
  auto json = to_json(*shot);
  EXPECT_EQ(json.begin().key(), "png_base64");
  // The text `"hwnd":70000}` is 13 characters long, so finding the key that far from the end shows
  // it is the last one written.
  EXPECT_EQ(json.dump().find("\"hwnd\":70000"), json.dump().size() - 13);
}

TEST_F(CaptureTest, AWindowThatCannotPaintItselfShowsWhatCoversIt) {
  // Blue on top of Orange now: Orange's image is the screen over its rectangle.
  ASSERT_TRUE(desk->user_focus(static_cast<platform::WindowId>(kBlue)));
  auto shot = capture_window_png(*desk, *gdi, kOrange);
  ASSERT_TRUE(shot) << shot.error();
  auto png = from_data_url(shot->png_base64);
  save("window-orange-covered.png", png);
  Image img = decode_png(png);
  // Orange's corner is at (100, 250) on the screen, so image point (50, 50) is screen point (150,
  // 300).
  EXPECT_EQ(img.at(50, 50), 0x1E50C8FFu);    // (150, 300): the blue window covers it
  EXPECT_EQ(img.at(250, 150), 0xF08C1EFFu);  // (350, 400): its own pixels
}

TEST_F(CaptureTest, AScreenRegionAcrossMonitorsIsOpaqueBgra) {
  // Covers screen x from -300 to 499 and y from 50 to 549. An image point plus (-300, 50) gives
  // its screen point: (300, 300) is (0, 350).
  auto grab = grab_screen_rect(*gdi, -300, 50, 800, 500);
  ASSERT_TRUE(grab) << grab.error();
  ASSERT_EQ(grab->pixels.size(), 4u * 800 * 500);
  // The raw grab carries 0 here, yet the decoded colours below end in FF: the encoder writes the
  // alpha itself.
  EXPECT_EQ(grab->pixels[3], 0);  // the capture's fourth byte: no alpha
  auto png = encode_bgra_png(grab->pixels, grab->width, grab->height);
  ASSERT_TRUE(png) << png.error();
  save("screen-region.png", *png);
  Image img = decode_png(*png);
  // The wallpaper runs from blue to teal: blue stays its strongest channel and red its weakest.
  auto wallpaper = [](std::uint32_t rgba) {
    const std::uint32_t r = rgba >> 24, g = (rgba >> 16) & 0xFF, b = (rgba >> 8) & 0xFF;
    return b > g && g > r && r >= 0x1F && b <= 0x8F;
  };
  EXPECT_TRUE(wallpaper(img.at(10, 10)));    // (-290, 60): the desktop wallpaper on LEFT
  EXPECT_EQ(img.at(300, 300), 0x1E50C8FFu);  // (0, 350): the blue window across both monitors
  EXPECT_EQ(img.at(600, 300), 0xF08C1EFFu);  // (300, 350): orange, in front
  EXPECT_TRUE(wallpaper(img.at(790, 490)));  // (490, 540)
  // Off every monitor (below LEFT) the screen is black, and still opaque.
  auto below = grab_screen_rect(*gdi, -100, 700, 3, 2);
  ASSERT_TRUE(below);
  // 3 x 2 pixels of 4 bytes are 24 bytes; the size does not shrink because the area is off the
  // monitors.
  EXPECT_EQ(below->pixels.size(), 24u);
  Image dark = decode_png(*encode_bgra_png(below->pixels, 3, 2));
  EXPECT_EQ(dark.width, 3u);
  EXPECT_EQ(dark.height, 2u);
  EXPECT_EQ(dark.at(2, 1), 0x000000FFu);
  EXPECT_EQ(gdi->held(), 0u);
}

TEST_F(CaptureTest, FailuresNameTheirStepAndGiveEverythingBack) {
  EXPECT_EQ(capture_window_png_checked(*desk, *gdi, 0).error(), "Invalid window handle");
  EXPECT_EQ(capture_window_png_checked(*desk, *gdi, 12345).error(),
            "Window handle is no longer valid");
  // The unchecked call does not ask whether the window exists, so the same dead handle fails one
  // step later with another text.
  EXPECT_EQ(capture_window_png(*desk, *gdi, 12345).error(), "GetWindowRect failed");
  auto thin = world->open_editor(Json::parse(
      R"({"kind": "window", "decorations": false, "bounds": {"x": 0, "y": 0, "width": 17, "height": 40}})"));
  ASSERT_TRUE(thin);
  struct Case {
    GdiCall call;
    std::string error;
  };
  for (const auto& c :
       std::vector<Case>{{GdiCall::GetDC, "GetDC failed"},
                         {GdiCall::CreateCompatibleDC, "CreateCompatibleDC failed"},
                         {GdiCall::CreateCompatibleBitmap, "CreateCompatibleBitmap failed"},
                         {GdiCall::GetDIBits, "GetDIBits failed"}}) {
    // An armed failure is used up by the next call of that kind, so it is armed again for the
    // screen grab. Both paths must report the same text, and held() must be 0 whichever step
    // stopped them.
    gdi->fail_next(c.call);
    EXPECT_EQ(capture_window_png(*desk, *gdi, kBlue).error(), c.error);
    gdi->fail_next(c.call);
    EXPECT_EQ(grab_screen_rect(*gdi, 0, 0, 10, 10).error(), c.error);
    EXPECT_EQ(gdi->held(), 0u) << c.error;
  }
  // The count is taken first so the zero size can be shown to add no GetDC call.
  const auto dc_calls = gdi->calls(GdiCall::GetDC);
  EXPECT_EQ(grab_screen_rect(*gdi, 0, 0, 0, 5).error(), "Capture size must be non-zero");
  EXPECT_EQ(gdi->calls(GdiCall::GetDC), dc_calls);  // no context was touched
  // A width of -4 passes the zero test and fails at the bitmap, when two contexts are already
  // held; the next line checks that they were given back.
  EXPECT_EQ(grab_screen_rect(*gdi, 0, 0, -4, 5).error(), "CreateCompatibleBitmap failed");
  EXPECT_EQ(gdi->held(), 0u);

  ASSERT_TRUE(world->act({{"type", "foreground"}, {"window", nullptr}}));
  EXPECT_EQ(capture_foreground_window_png(*desk, *gdi).error(), "No foreground window found");
}

TEST_F(CaptureTest, WindowSizeLimits) {
  // One dimension below 2 is enough to be refused, whatever the other is; 2 x 2 is the smallest
  // size that passes.
  for (auto [w, h, ok] :
       std::vector<std::tuple<int, int, bool>>{{1, 50, false}, {50, 1, false}, {2, 2, true}}) {
    auto id = desk->create_native_window(
        platform::sim::NativeSpec{.title = "tiny",
                                  .pid = 5001,
                                  .bounds = {10, 10, std::uint32_t(w), std::uint32_t(h)},
                                  .decorations = false});
    ASSERT_TRUE(id) << id.error();
    auto shot = capture_window_png(*desk, *gdi, platform::native_handle(*id));
    EXPECT_EQ(shot.has_value(), ok) << w << "x" << h;
    if (!ok) {
      EXPECT_EQ(shot.error(), "Window has invalid size");
    }
  }
}

TEST(PngEncoding, SwapsChannelsWritesOpaqueAndChecksThePixelCount) {
  // Thirteen bytes: three whole pixels and one stray byte.
  const std::vector<std::uint8_t> bgra = {1, 2, 3, 0, 10, 20, 30, 77, 0xFF, 0, 0, 0, 9};
  auto png = encode_bgra_png(std::span(bgra).first(12), 3, 1);
  ASSERT_TRUE(png) << png.error();
  Image img = decode_png(*png);
  // Blue 1, green 2, red 3 become red 3, green 2, blue 1, and the fourth byte 0 becomes FF.
  EXPECT_EQ(img.at(0, 0), 0x030201FFu);
  EXPECT_EQ(img.at(1, 0), 0x1E140AFFu);  // the fourth byte is not taken as alpha
  EXPECT_EQ(img.at(2, 0), 0x0000FFFFu);
  EXPECT_TRUE(encode_bgra_png(bgra, 3, 1));  // a trailing part of a pixel is dropped
  // 2 x 2 needs 16 bytes and there are 13, so this fails instead of reading past the end.
  EXPECT_FALSE(encode_bgra_png(bgra, 2, 2));
  EXPECT_FALSE(encode_bgra_png({}, 0, 0));
  auto url = png_data_url(std::span(bgra).first(4), 1, 1);
  ASSERT_TRUE(url);
  // The text after the prefix is how the fixed eight-byte PNG signature begins in base64.
  EXPECT_EQ(url->rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  // The prefix is 22 characters long, and padded base64 comes in groups of four.
  EXPECT_EQ((url->size() - 22) % 4, 0u);  // standard base64 with its padding
}

}  // namespace
}  // namespace tarvex::window_manager
