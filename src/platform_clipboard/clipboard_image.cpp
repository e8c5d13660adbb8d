// Images onto the clipboard.
#include "platform_clipboard/clipboard_image.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>
#include <thread>

#include "framework/plugins/log.hpp"

namespace tarvex::platform_clipboard {

using platform::Bytes;

namespace {

constexpr std::string_view kImageLog = "tarvex_lib::platform_clipboard";
// Bounds both a single chunk's allocation and the decoded frame, before the frame is widened to
// four channels. An 8192 x 8192 grey image is exactly 64 MiB and passes, and its RGBA form then
// takes 256 MiB.
constexpr std::size_t kDecodedLimit = 64u * 1024 * 1024;

// Shared by the error and read callbacks through libpng's user pointers, so it must outlive the
// png structure. The message is a fixed array so that a longjmp has no string to leak.
struct Reader {
  const Bytes* input;
  std::size_t at = 0;
  char message[256] = {};
};

// libpng requires this function not to return. The text is copied, cut to 255 characters if need
// be, before the jump, and decode picks it up at its setjmp.
void on_error(png_structp png, png_const_charp text) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "%s", text ? text : "unknown error");
  png_longjmp(png, 1);
}

// Passing a handler that does nothing keeps libpng from printing warnings to stderr; decoding goes
// on.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // Since at never passes the end, the subtraction can't wrap, whereas at + length might. With 100
  // bytes, at = 96 and length = 8, 4 < 8 raises the error, and png_error does not return to reach
  // the copy.
  if (r->input->size() - r->at < length) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, r->input->data() + r->at, length);
  r->at += length;
}

// Describes the frame after libpng's transformations, so color_type and rowbytes may differ from
// what the file's header says.
struct Decoded {
  png_uint_32 width = 0, height = 0;
  int color_type = 0;
  std::size_t rowbytes = 0;
};

// The libpng part, kept free of objects with destructors between setjmp and longjmp (a longjmp
// skips them): the caller owns the frame and its row pointers. Stage 0: header; stage 1: the frame.
int decode(const Bytes& input, Bytes& frame, std::vector<png_bytep>& rows, Decoded& d,
           std::string& error, int& stage) {
  // The result is 0 on success, -1 with a text in error, or -2 for a size overflow, for which the
  // caller supplies the text. The png structure is destroyed on each way out once it exists.
  Reader reader{&input};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  if (!png) return error = "out of memory", -1;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return error = "out of memory", -1;
  }
  // Has to be in place before the calls below, since an error in them jumps back here with a
  // nonzero value. What must survive the jump, such as stage and frame, lives in the caller.
  if (setjmp(png_jmpbuf(png))) {
    error = reader.message;
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  png_set_read_fn(png, &reader, on_read);
  png_set_chunk_malloc_max(png, kDecodedLimit);
  png_read_info(png, info);
  // Palettes become RGB, grey below 8 bits becomes 8-bit, and a transparency chunk becomes an
  // alpha channel. With 16-bit samples cut to their high byte below, that leaves one byte per
  // channel.
  png_set_expand(png);
  png_set_tRNS_to_alpha(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  // Must follow the transformation settings and precede the getters, which then report the changed
  // layout: an 8-pixel row of 1-bit grey goes from 1 byte to 8.
  png_read_update_info(png, info);
  d.width = png_get_image_width(png, info);
  d.height = png_get_image_height(png, info);
  d.color_type = png_get_color_type(png, info);
  d.rowbytes = png_get_rowbytes(png, info);
  // Dividing tests the product without computing it, so the multiplication below can't wrap.
  if (d.height != 0 && d.rowbytes > std::numeric_limits<std::size_t>::max() / d.height) {
    png_destroy_read_struct(&png, &info, nullptr);
    return -2;
  }
  if (d.rowbytes * d.height > kDecodedLimit) {
    error = "decoded image larger than 64 MiB";
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  // Set after the size checks, so an image that is too large is reported as a decode failure,
  // while errors in the pixel data count as frame failures.
  stage = 1;
  frame.assign(d.rowbytes * d.height, 0);
  rows.resize(d.height);
  // The pointers lead into frame, so it must not be resized until the image has been read.
  for (png_uint_32 y = 0; y < d.height; ++y) rows[y] = frame.data() + y * d.rowbytes;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

// Serves the text of the unsupported-type error; it does not decide what is supported.
const char* color_type_name(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_PALETTE:
      return "Indexed";
    case PNG_COLOR_TYPE_GRAY:
      return "Grayscale";
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return "GrayscaleAlpha";
    case PNG_COLOR_TYPE_RGB:
      return "Rgb";
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return "Rgba";
  }
  return "Unknown";
}

// Writes the lowest byte first whatever the host's byte order: 40 becomes 28 00 00 00 in hex.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace

Result<RgbaImage> decode_png_rgba(const Bytes& png) {
  if (png.empty()) return fail("PNG bytes are empty");
  Bytes frame;
  std::vector<png_bytep> rows;
  Decoded d;
  std::string error;
  int stage = 0;
  int rc = decode(png, frame, rows, d, error, stage);
  if (rc == -2) return fail("PNG output buffer size overflow");
  if (rc != 0) return fail((stage == 0 ? "PNG decode failed: " : "PNG frame failed: ") + error);
  // RgbaImage holds signed 32-bit sizes, so larger values must be refused before the casts.
  if (d.width < 1 || d.height < 1 || d.width > 0x7FFFFFFF || d.height > 0x7FFFFFFF)
    return fail("Invalid PNG dimensions");
  RgbaImage image{static_cast<std::int32_t>(d.width), static_cast<std::int32_t>(d.height), {}};
  std::size_t count = static_cast<std::size_t>(d.width) * d.height;
  image.pixels.resize(count * 4);
  // Taken from the transformed type. A palette image arrives as RGB or RGBA, so the indexed type
  // has no case of its own.
  std::size_t channels;
  switch (d.color_type) {
    case PNG_COLOR_TYPE_GRAY:
      channels = 1;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      channels = 2;
      break;
    case PNG_COLOR_TYPE_RGB:
      channels = 3;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      channels = 4;
      break;
    default:
      return fail(std::string("Unsupported PNG color type for clipboard: ") +
                  color_type_name(d.color_type));
  }
  for (std::uint32_t y = 0; y < d.height; ++y) {
    const std::uint8_t* src = frame.data() + y * d.rowbytes;
    std::uint8_t* dst = image.pixels.data() + static_cast<std::size_t>(y) * d.width * 4;
    for (std::uint32_t x = 0; x < d.width; ++x, src += channels, dst += 4) {
      // Grey is repeated into red, green and blue, and a missing alpha becomes opaque: 77 gives
      // 77, 77, 77, 255, and the pair 77, 9 gives 77, 77, 77, 9.
      if (channels <= 2) {
        dst[0] = dst[1] = dst[2] = src[0];
        dst[3] = channels == 2 ? src[1] : 255;
      } else {
        dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
        dst[3] = channels == 4 ? src[3] : 255;
      }
    }
  }
  return image;
}

// Expects non-negative sizes and four bytes for each pixel; neither is checked here.
Bytes dib_of(const RgbaImage& image) {
  auto w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  // Rounds a row up to a multiple of four: 1 pixel takes 3 bytes and gets 4, 3 pixels take 9 and
  // get 12, 5 take 15 and get 16.
  std::size_t stride = (w * 3 + 3) / 4 * 4;
  Bytes out(40 + stride * h, 0);
  put32(out, 0, 40);
  put32(out, 4, static_cast<std::uint32_t>(image.width));
  // A positive height is what marks the rows as bottom-up, matching the order written below.
  put32(out, 8, static_cast<std::uint32_t>(image.height));
  // One plane at 24 bits per pixel. The fields left at zero mean uncompressed and no colour table,
  // so pixels start right after the 40 bytes.
  out[12] = 1;
  out[14] = 24;
  put32(out, 20, static_cast<std::uint32_t>(stride * h));
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = image.pixels.data() + y * w * 4;
    // Source row 0 lands in the last place, h - 1. The padding behind a row stays zero from the
    // vector's fill.
    std::uint8_t* dst = out.data() + 40 + (h - 1 - y) * stride;
    for (std::size_t x = 0; x < w; ++x, src += 4, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  return out;
}

Result<> set_png_clipboard(platform::Clipboard& board, const Bytes& png,
                           const ImageClipboardOptions& options) {
  // Decoding and building the bitmap come before the open, so other programs aren't locked out of
  // the clipboard during the slow work.
  auto image = decode_png_rgba(png);
  if (!image) return fail(image.error());
  Bytes dib = dib_of(*image);
  auto png_id = board.register_format(platform::kPngFormat);
  if (png_id == 0) return fail("Failed to register PNG clipboard format");

  std::unique_ptr<platform::ClipboardSession> session;
  for (int attempt = 0; attempt < 8 && !session; ++attempt) {
    auto opened = board.open(options.owner);
    // A refused owner window, for example one already destroyed, must not stop the copy, so the
    // same attempt is repeated without an owner.
    if (!opened && options.owner != 0) opened = board.open(0);
    if (opened) {
      session = std::move(*opened);
      break;
    }
    // The wait also follows the eighth failure, so a clipboard that stays busy costs 200 ms before
    // the error.
    if (options.sleep)
      options.sleep(std::chrono::milliseconds(25));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!session) return fail("Failed to open clipboard");
  // Clears the earlier content so that its other formats don't stay beside the new image.
  session->empty();
  // The PNG goes first, as readers that take the first format they know then get the lossless
  // image with its alpha.
  if (!session->set(png_id, png)) return fail("Failed to set PNG clipboard data");
  if (!session->set(platform::kCfDib, std::move(dib)))
    framework::log_warn(kImageLog, "CLIPBOARD_PNG: CF_DIB SetClipboardData failed");
  // Lets go of the clipboard before logging, so that other programs don't wait on the log.
  session.reset();
  framework::log_info(kImageLog, "CLIPBOARD_PNG: Set " + std::to_string(png.size()) +
                                     " PNG bytes + CF_DIB " + std::to_string(image->width) + "x" +
                                     std::to_string(image->height));
  return {};
}

}  // namespace tarvex::platform_clipboard
