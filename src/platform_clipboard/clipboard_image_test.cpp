// Images onto the clipboard: exact bitmap bytes, the PNG kinds, decode limits, busy and refused
// clipboards.
#include "platform_clipboard/clipboard_image.hpp"

#include <png.h>

#include <gtest/gtest.h>

#include "platform/sim/sim_clipboard.hpp"

namespace tarvex::platform_clipboard {
namespace {

using platform::Bytes;
using platform::sim::SimClipboard;

// A PNG made with libpng's writer: `rows` are raw rows of the given colour type and depth.
Bytes make_png(std::uint32_t w, std::uint32_t h, int color_type, int depth,
               const std::vector<Bytes>& rows, const std::vector<png_color>& palette = {},
               const Bytes& trns = {}) {
  // The rows must already be packed for the depth: one byte holds 8 pixels of 1-bit grey, and a
  // 16-bit sample takes two bytes, high byte first.
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Appends the encoder's output to out, whose address is the io pointer, so out must not move
  // before the write ends.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // With no colour argument this suits palette images, where the bytes are the alpha of successive
  // palette entries.
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  png_write_info(png, info);
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Builds the expected 40 bytes apart from dib_of, so a mistake there isn't mirrored here.
// image_size is passed in so that a test states the padded size as a number.
Bytes header(std::uint32_t w, std::uint32_t h, std::uint32_t image_size) {
  Bytes b(40, 0);
  auto put = [&b](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put(0, 40), put(4, w), put(8, h), put(20, image_size);
  b[12] = 1, b[14] = 24;
  return b;
}

// Looks at the stored formats directly; an empty optional means that the format was never set,
// which differs from an empty block.
std::optional<Bytes> block(SimClipboard& board, platform::ClipFormatId id) {
  for (auto& [fid, b] : board.peek_formats())
    if (fid == id) return b;
  return std::nullopt;
}

TEST(PngClipboard, OneRedPixelGivesTheExactBitmap) {
  SimClipboard board;
  Bytes png = make_png(1, 1, PNG_COLOR_TYPE_RGB, 8, {{255, 0, 0}});
  ASSERT_TRUE(set_png_clipboard(board, png));
  // One pixel is 3 bytes padded to 4, hence the image size of 4. Red comes out as 0, 0, 255 in BGR
  // order, then one padding byte.
  Bytes want = header(1, 1, 4);
  want.insert(want.end(), {0, 0, 255, 0});
  EXPECT_EQ(block(board, platform::kCfDib), want);
  EXPECT_EQ(block(board, board.register_format("PNG")), png);
  auto formats = board.peek_formats();
  ASSERT_EQ(formats.size(), 2u);
  // Registering the name in lower case must yield the same id, as format names ignore case. The
  // index pins the order of the two sets.
  EXPECT_EQ(formats[0].first, board.register_format("png"));  // PNG first, then the bitmap
}

TEST(PngClipboard, RowsBottomUpPaddedToFourBytes) {
  // 3 x 2 RGBA: top row red, green, blue; bottom row white, black, half-transparent grey.
  Bytes png = make_png(3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8,
                       {{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255},
                        {255, 255, 255, 255, 0, 0, 0, 255, 9, 8, 7, 128}});
  auto image = decode_png_rgba(png);
  ASSERT_TRUE(image);
  // Three pixels are 9 bytes, padded to 12, and two rows make 24.
  Bytes want = header(3, 2, 24);
  // The half-transparent pixel 9, 8, 7 becomes 7, 8, 9: its alpha is dropped, not blended into the
  // colour.
  want.insert(want.end(), {255, 255, 255, 0, 0, 0, 7, 8, 9, 0, 0, 0});  // bottom row first
  want.insert(want.end(), {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0});
  EXPECT_EQ(dib_of(*image), want);
}

TEST(PngClipboard, KindsOfPng) {
  // The expected values follow the transformations: 0x1234 keeps its high byte 0x12, index 1 picks
  // the second palette colour together with the second alpha 7, and the top bit of 0x80 makes the
  // first grey pixel white.
  struct {
    const char* name;
    Bytes png;
    Bytes rgba;  // of the first pixel
  } const cases[] = {
      {"16-bit RGBA",
       make_png(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16,
                {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0x80, 0x00}}),
       {0x12, 0xAB, 0xFF, 0x80}},
      {"palette with transparency",
       make_png(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {{1, 0}}, {{10, 20, 30}, {40, 50, 60}}, {255, 7}),
       {40, 50, 60, 7}},
      {"1-bit grey", make_png(8, 1, PNG_COLOR_TYPE_GRAY, 1, {{0x80}}), {255, 255, 255, 255}},
      {"grey", make_png(1, 1, PNG_COLOR_TYPE_GRAY, 8, {{77}}), {77, 77, 77, 255}},
      {"grey and alpha", make_png(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{77, 9}}), {77, 77, 77, 9}},
  };
  for (const auto& c : cases) {
    auto image = decode_png_rgba(c.png);
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    // Compares four bytes because some cases are wider than one pixel.
    EXPECT_EQ(Bytes(image->pixels.begin(), image->pixels.begin() + 4), c.rgba) << c.name;
    SimClipboard board;
    EXPECT_TRUE(set_png_clipboard(board, c.png)) << c.name;
  }
}

TEST(PngClipboard, BadImagesLeaveTheClipboardAlone) {
  SimClipboard board;
  ASSERT_TRUE(board.write({.text = "kept"}));
  // Counted after the write, so opens made in preparing the board don't enter the comparison at
  // the end.
  std::size_t opens = board.open_attempts();
  EXPECT_EQ(set_png_clipboard(board, {}).error(), "PNG bytes are empty");
  // The signature is wrong, so libpng fails while reading the header and the error carries the
  // decode prefix.
  auto not_png = set_png_clipboard(board, Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0});
  ASSERT_FALSE(not_png);
  EXPECT_EQ(not_png.error().rfind("PNG decode failed: ", 0), 0u) << not_png.error();
  // A varied pattern keeps the compressed data long enough for the cut below; a flat image would
  // shrink to a few bytes.
  std::vector<Bytes> rows(32, Bytes(32));
  for (std::size_t y = 0; y < 32; ++y)
    for (std::size_t x = 0; x < 32; ++x) rows[y][x] = static_cast<std::uint8_t>(x * 37 + y * 101);
  Bytes cut = make_png(32, 32, PNG_COLOR_TYPE_GRAY, 8, rows);
  // The closing chunk takes 12 of the 40 bytes and the data chunk's checksum 4, so 24 bytes of
  // compressed pixels go too. The header stays whole, which moves the failure to the frame stage.
  cut.resize(cut.size() - 40);  // the image data ends early
  auto truncated = set_png_clipboard(board, cut);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().rfind("PNG frame failed: ", 0), 0u) << truncated.error();
  // An unchanged count proves that the clipboard wasn't even opened, which is stronger than
  // finding its text intact.
  EXPECT_EQ(board.open_attempts(), opens);
  EXPECT_EQ(board.peek().text, "kept");
}

TEST(PngClipboard, RefusesMoreThan64MiBDecoded) {
  // 4097 x 4097 RGBA is just over 64 MiB; the compressed rows are tiny.
  std::vector<Bytes> rows(4097, Bytes(4097 * 4, 0));
  // 4097 x 4097 x 4 is 67,141,636 bytes against a limit of 67,108,864. At 4096 x 4096 the size
  // would equal the limit and pass.
  Bytes png = make_png(4097, 4097, PNG_COLOR_TYPE_RGB_ALPHA, 8, rows);
  auto r = decode_png_rgba(png);
  ASSERT_FALSE(r);
  // The size is checked before the frame stage begins, so the refusal carries the decode prefix.
  EXPECT_EQ(r.error().rfind("PNG decode failed: ", 0), 0u) << r.error();
}

TEST(PngClipboard, BusyClipboardRetriesEightTimes) {
  SimClipboard board;
  Bytes png = make_png(1, 1, PNG_COLOR_TYPE_GRAY, 8, {{0}});
  std::vector<std::chrono::milliseconds> slept;
  board.hold(5);
  // The injected sleep records the waits instead of spending them, so the test runs without delay.
  ImageClipboardOptions options{.owner = 77, .sleep = [&](auto d) { slept.push_back(d); }};
  EXPECT_EQ(set_png_clipboard(board, png, options).error(), "Failed to open clipboard");
  // Eight entries, not seven: the last failed attempt is followed by a wait as well.
  EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>(8, std::chrono::milliseconds(25)));
  EXPECT_EQ(board.open_attempts(), 16u);  // with the owner, then without, each time

  // Released after the third wait: the fourth attempt takes it, owned by our window.
  slept.clear();
  options.sleep = [&](auto d) {
    slept.push_back(d);
    if (slept.size() == 3) board.release();
  };
  ASSERT_TRUE(set_png_clipboard(board, png, options));
  EXPECT_EQ(slept.size(), 3u);
  // The fourth attempt succeeds with the owner given, so the fallback without one isn't used.
  EXPECT_EQ(board.owner(), 77u);
}

TEST(PngClipboard, RefusedBitmapStillSucceeds) {
  SimClipboard board;
  board.refuse_set(platform::kCfDib);
  Bytes png = make_png(1, 1, PNG_COLOR_TYPE_GRAY, 8, {{0}});
  ASSERT_TRUE(set_png_clipboard(board, png));
  // Comparing the whole content shows that the PNG is there and that no other content came with
  // it.
  EXPECT_EQ(board.peek(), (platform::ClipboardContent{.png = png}));

  // The bitmap is still refused, but the PNG is set first and its refusal is fatal, so that is the
  // error returned.
  board.refuse_set(board.register_format("PNG"));
  EXPECT_EQ(set_png_clipboard(board, png).error(), "Failed to set PNG clipboard data");
}

}  // namespace
}  // namespace tarvex::platform_clipboard
