// Text drawn with stb_truetype into a Leptonica image, rotated and written as PNG by Leptonica.
#include "platform/testing/ocr_fixtures.hpp"

#include <leptonica/allheaders.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "base/text.hpp"

namespace tarvex::platform::testing {

namespace {

// Draws lines of text into a PNG, scores recognised text against expected words, and assembles a
// PDF from object bodies. Rendering measures every line before it creates the canvas, then draws,
// rotates and encodes; it returns an empty vector when the font cannot be loaded or the image
// cannot be written. Scoring splits both texts with the same word splitter, so ASCII case and
// punctuation do not affect the result.
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::u32string code_points(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out.push_back(base::next_code_point(text, i));
  return out;
}

}  // namespace

std::vector<std::uint8_t> render_text_png(const TextImage& image) {
  // Read once, on the first call. A font that could not be read stays empty, so later calls return
  // nothing too.
  static const std::vector<unsigned char> font_bytes = [] {
    std::ifstream in(kFont, std::ios::binary);
    return std::vector<unsigned char>{std::istreambuf_iterator<char>(in), {}};
  }();
  stbtt_fontinfo font;
  if (font_bytes.empty() || !stbtt_InitFont(&font, font_bytes.data(), 0)) return {};
  const float scale = stbtt_ScaleForPixelHeight(&font, image.pixel_height);
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
  // The descent is normally negative, so subtracting it adds depth: ascent 1900, descent -500, gap
  // 0 and scale 0.01 give 24 pixels, spaced out to 30.
  const int line_height = static_cast<int>(std::ceil((ascent - descent + gap) * scale * 1.25f));

  std::vector<std::u32string> lines;
  int widest = 0;
  for (const auto& line : image.lines) {
    lines.push_back(code_points(line));
    float x = 0;
    for (std::size_t i = 0; i < lines.back().size(); ++i) {
      int advance = 0, bearing = 0;
      stbtt_GetCodepointHMetrics(&font, static_cast<int>(lines.back()[i]), &advance, &bearing);
      x += advance * scale;
      if (i + 1 < lines.back().size()) {
        // Measuring must add the same advances and kerning as the drawing loop below, or the
        // canvas width would not match the text.
        x += scale * stbtt_GetCodepointKernAdvance(&font, static_cast<int>(lines.back()[i]),
                                                   static_cast<int>(lines.back()[i + 1]));
      }
    }
    widest = std::max(widest, static_cast<int>(std::ceil(x)));
  }
  const int w = std::max(image.width, widest + 2 * image.margin);
  const int h = static_cast<int>(lines.size()) * line_height + 2 * image.margin;
  Pix* pix = pixCreate(w, h, 8);
  pixSetAllArbitrary(pix, 255);
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);

  for (std::size_t row = 0; row < lines.size(); ++row) {
    const int baseline =
        image.margin + static_cast<int>(row) * line_height + static_cast<int>(ascent * scale);
    float x = static_cast<float>(image.margin);
    const auto& line = lines[row];
    for (std::size_t i = 0; i < line.size(); ++i) {
      const int c = static_cast<int>(line[i]);
      int advance = 0, bearing = 0;
      stbtt_GetCodepointHMetrics(&font, c, &advance, &bearing);
      int gw = 0, gh = 0, xoff = 0, yoff = 0;
      // The fraction of x goes into the glyph's shape and the whole part into its column: at x =
      // 12.25 the glyph is drawn shifted by 0.25 and placed from column 12 plus xoff.
      unsigned char* glyph = stbtt_GetCodepointBitmapSubpixel(
          &font, scale, scale, x - std::floor(x), 0, c, &gw, &gh, &xoff, &yoff);
      for (int gy = 0; gy < gh; ++gy) {
        const int py = baseline + yoff + gy;
        if (py < 0 || py >= h) continue;
        l_uint32* line_data = data + py * wpl;
        for (int gx = 0; gx < gw; ++gx) {
          const int px = static_cast<int>(std::floor(x)) + xoff + gx;
          if (px < 0 || px >= w) continue;
          const int ink = 255 - glyph[gy * gw + gx];
          const int old = static_cast<int>(GET_DATA_BYTE(line_data, px));
          // Keeping the darker value stops the blank part of one glyph's box from erasing a
          // neighbour it overlaps.
          SET_DATA_BYTE(line_data, px, std::min(old, ink));
        }
      }
      stbtt_FreeBitmap(glyph, nullptr);
      x += advance * scale;
      if (i + 1 < line.size()) {
        x += scale * stbtt_GetCodepointKernAdvance(&font, c, static_cast<int>(line[i + 1]));
      }
    }
  }
  if (image.rotate_degrees != 0) {
    const float radians = static_cast<float>(image.rotate_degrees * M_PI / 180.0);
    // Zero width and height keep the canvas from growing, so whatever turns past its edges is
    // lost.
    Pix* rotated = pixRotate(pix, radians, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
    pixDestroy(&pix);
    pix = rotated;
  }
  l_uint8* png = nullptr;
  size_t size = 0;
  const bool written = pix && pixWriteMemPng(&png, &size, pix, 0) == 0;
  pixDestroy(&pix);
  if (!written) return {};
  // Copied out because Leptonica allocated the buffer, which must go back through lept_free.
  std::vector<std::uint8_t> out(png, png + size);
  lept_free(png);
  return out;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) out.push_back(std::move(word));
    // A moved-from string has no guaranteed content, so it is cleared before the next word.
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = base::next_code_point(text, i);
    if (c < 0x80 && std::isalnum(static_cast<int>(c))) {
      word += static_cast<char>(std::tolower(static_cast<int>(c)));
    } else if (c >= 0xC0 && c <= 0x24F) {
      // Latin letters with accents, lower-cased where Latin-1 pairs them.
      base::append_utf8(word, c >= 0xC0 && c <= 0xDE && c != 0xD7 ? c + 0x20 : c);
    } else {
      // Any other character ends the word: "don't" yields "don" and "t".
      flush();
    }
  }
  flush();
  return out;
}

double word_recall(const std::string& expected, const std::string& text) {
  const auto want = words_of(expected);
  const auto got_list = words_of(text);
  const std::multiset<std::string> got(got_list.begin(), got_list.end());
  if (want.empty()) return 1.0;
  std::size_t found = 0;
  // Repeats are not matched one to one: expecting "the cat the" against "the" finds 2 of 3.
  for (const auto& w : want) found += got.count(w) > 0 ? 1 : 0;
  return static_cast<double>(found) / static_cast<double>(want.size());
}

// Objects are numbered from 1 by position, and the trailer names object 1 as root, so the catalog
// must come first.
std::string pdf_of(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto at : offsets) {
    char line[24];
    // Cross-reference entries must be exactly 20 bytes, hence the padding and the space before the
    // newline. The first object starts at offset 9, just after the header, written as 0000000009.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace tarvex::platform::testing
