// Page images to PNG for the clipboard: PNG passes as it is; JPEG, BMP and GIF (stb_image) and
// WebP (libwebp) are decoded and written as PNG (libpng).
#include <png.h>
#include <stb/stb_image.h>
#include <webp/decode.h>

#include <cstring>
#include <memory>

#include "automation/paste.hpp"
#include "base/text.hpp"

namespace tarvex::automation {

namespace {

constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Borrows its pixels: four bytes each, rows packed without padding, alive until encode_png
// returns.
struct Rgba {
  int width = 0;
  int height = 0;
  const std::uint8_t* pixels = nullptr;
};

Result<platform::Bytes> encode_png(const Rgba& image) {
  png_image png;
  // libpng's simplified interface expects a zeroed structure with only the version and image
  // fields filled in.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer this call only works out the size. The row stride of 0 means packed rows.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels, 0, nullptr))
    return fail(std::string("Failed to encode PNG for clipboard: ") + png.message);
  platform::Bytes out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels, 0, nullptr))
    return fail(std::string("Failed to encode PNG for clipboard: ") + png.message);
  // The second call sets size to the bytes written, so the buffer is trimmed to match.
  out.resize(size);
  return out;
}

// Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass. Exactly 16384 x
// 16384 is still accepted.
bool too_large(int width, int height) {
  return width <= 0 || height <= 0 ||
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels;
}

}  // namespace

Result<platform::Bytes> decode_base64_png(std::string_view text) {
  // Drops everything through the seven-character marker, so "data:image/png;base64,iVBO" becomes
  // "iVBO"; bare base64 is left alone.
  if (auto at = text.find("base64,"); at != std::string_view::npos) text.remove_prefix(at + 7);
  // Base64 of the byte limit, with room for padding.
  if (text.size() > kMaxImageBytes / 3 * 4 + 4) return fail("Invalid image base64: too large");
  auto bytes = base::base64_decode(text);
  if (!bytes) return fail("Invalid image base64: " + bytes.error());
  // The size test comes first so that memcmp never reads past a shorter input.
  if (bytes->size() >= 8 && std::memcmp(bytes->data(), kPngSignature, 8) == 0) return *bytes;

  int width = 0, height = 0;
  // WebP goes first because stb_image does not read it. This reads only the header, so the size
  // limit applies before pixels are allocated.
  if (WebPGetInfo(bytes->data(), bytes->size(), &width, &height)) {
    if (too_large(width, height)) return fail("Failed to decode image for paste: too large");
    std::unique_ptr<std::uint8_t, void (*)(void*)> pixels(
        WebPDecodeRGBA(bytes->data(), bytes->size(), &width, &height), WebPFree);
    if (!pixels) return fail("Failed to decode image for paste: invalid WebP data");
    return encode_png({width, height, pixels.get()});
  }
  // The length check above keeps the decoded size near 64 MiB, so it fits an int.
  const int length = static_cast<int>(bytes->size());
  int channels = 0;
  if (!stbi_info_from_memory(bytes->data(), length, &width, &height, &channels))
    return fail(std::string("Failed to decode image for paste: ") + stbi_failure_reason());
  if (too_large(width, height)) return fail("Failed to decode image for paste: too large");
  // The 4 asks for RGBA whatever the source holds, as encode_png expects; channels still reports
  // the source's own count. The buffer must go back through stb_image's own free function.
  std::unique_ptr<std::uint8_t, void (*)(void*)> pixels(
      stbi_load_from_memory(bytes->data(), length, &width, &height, &channels, 4), stbi_image_free);
  if (!pixels)
    return fail(std::string("Failed to decode image for paste: ") + stbi_failure_reason());
  return encode_png({width, height, pixels.get()});
}

}  // namespace tarvex::automation
