// UTF-16 as the system's wide-character calls give it, to and from UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace tarvex::platform {

// Unpaired surrogates become U+FFFD, as a lossy conversion does.
inline std::string utf8_from_utf16(std::u16string_view units) {
  std::string out;
  // A lower bound only: one unit can become up to three bytes, so non-ASCII text may still make
  // the string grow.
  out.reserve(units.size());
  auto put = [&out](char32_t c) { base::append_utf8(out, c); };
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    // The bound is tested before the next unit is read, so a high surrogate at the very end falls
    // to the branch below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      put(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

// Bytes that are not UTF-8 become U+FFFD.
inline std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence yields more units than it has bytes, and a bad byte yields
  // one.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c = 0xFFFD;
    // Length by lead byte; 0 marks a stray continuation byte or one from 0xF8 up, which cannot
    // start a sequence.
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    if (len == 1) {
      c = b;
    } else if (len > 1 && i + len <= text.size()) {
      // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
      // four.
      char32_t v = b & (0x7F >> len);
      bool ok = true;
      for (std::size_t k = 1; k < len; ++k) {
        unsigned char n = static_cast<unsigned char>(text[i + k]);
        if ((n >> 6) != 2) ok = false;
        v = (v << 6) | (n & 0x3F);
      }
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // Refuses overlong forms, surrogates and values past U+10FFFF. Only one byte is then
      // skipped, so C0 80 gives two U+FFFD and reading resumes at the next byte.
      if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF))
        c = v;
      else
        len = 1;
    } else {
      len = 1;
    }
    i += len;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace tarvex::platform
