// Page images with known text for OCR tests and benchmarks, rendered at run time from a system
// font (DejaVu Sans), so no image is committed and every size and angle is one call away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::platform::testing {

struct TextImage {
  std::vector<std::string> lines;  // UTF-8
  float pixel_height = 32;         // the font's height in pixels
  double rotate_degrees = 0;       // clockwise
  int margin = 40;
  int width = 0;  // 0: as wide as the longest line
};

// The text as a grey PNG, black on white; empty when the font is missing.
std::vector<std::uint8_t> render_text_png(const TextImage& image);

// A PDF from its numbered objects' bodies (object 1 the catalog), with a correct cross-reference
// table.
std::string pdf_of(const std::vector<std::string>& objects);

// The words of a text, lower-cased (ASCII and Latin-1 letters), without punctuation.
std::vector<std::string> words_of(const std::string& text);
// How many of `expected`'s words `text` holds, as a share of them.
double word_recall(const std::string& expected, const std::string& text);

}  // namespace tarvex::platform::testing
