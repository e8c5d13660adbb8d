// PNG encoding with libpng.
#include "window_manager/png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "base/text.hpp"

namespace tarvex::window_manager {
namespace {

// Reaches write_bytes through libpng's single io pointer. It borrows the vector, so both must stay
// alive until the last write.
struct Sink {
  std::vector<std::uint8_t>* out;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// libpng requires that its error handler does not return. The message goes into the caller's
// string first, then the jump lands at the setjmp in encode_bgra_png, which frees the structs and
// builds the error from that string.
void on_error(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  *text = message ? message : "PNG encoder error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

Result<std::vector<std::uint8_t>> encode_bgra_png(std::span<const std::uint8_t> bgra,
                                                  std::uint32_t width, std::uint32_t height) {
  const std::size_t pixels = bgra.size() / 4;
  // The product is taken in size_t, so large 32-bit sides do not wrap where size_t is 64 bits
  // wide. For example, 8 bytes passed as a 1x1 image count as 2 pixels and are refused.
  if (width == 0 || height == 0 || pixels != std::size_t(width) * height)
    return fail("PNG encoder: " + std::to_string(pixels) + " pixels do not make a " +
                std::to_string(width) + "x" + std::to_string(height) + " image");
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  if (!png) return fail("PNG encoder: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("PNG encoder: out of memory");
  }
  // The vectors and the sink are built before setjmp, so the jump back skips no constructor and
  // their destructors run on the error return.
  std::vector<std::uint8_t> out;
  out.reserve(bgra.size() / 8);
  Sink sink{&out};
  std::vector<std::uint8_t> row(std::size_t(width) * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("PNG encoder: " + error);
  }
  png_set_write_fn(png, &sink, write_bytes, flush_nothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // libpng's own compression level and adaptive row filters: a capture travels as base64 to the
  // pages and on to the agent, where the smaller image pays for the slower encoding.
  png_write_info(png, info);
  const std::uint8_t* src = bgra.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* d = row.data();
    for (std::uint32_t x = 0; x < width; ++x, src += 4, d += 4) {
      // Swaps blue and red into a separate row, leaving the caller's pixels untouched: bytes 10,
      // 20, 30, 0 become 30, 20, 10, 255.
      d[0] = src[2];
      d[1] = src[1];
      d[2] = src[0];
      d[3] = 255;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Result<std::string> png_data_url(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                 std::uint32_t height) {
  auto png = encode_bgra_png(bgra, width, height);
  if (!png) return fail(png.error());
  return "data:image/png;base64," + base::base64_encode(*png);
}

}  // namespace tarvex::window_manager
