// Tesseract through its page-recognition interface: one engine per thread and language set, kept
// for the thread's life, since loading the models takes longer than reading a page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

struct Pix;

namespace tarvex::platform::extraction {

// Images larger than this are refused before they are decoded.
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

// The language codes with installed models ("eng", "por"...), from the first model folder found
// (TESSDATA_PREFIX, then the system's).
std::vector<std::string> tesseract_languages();

// The text of the image, in the requested languages that are installed, most wanted first.
// Errors: none of them installed, the engine not starting, the recognition failing.
Result<std::string> tesseract_recognize(Pix* image, std::span<const std::string> languages);

// Tesseract's version, "unavailable" when its module cannot be loaded.
std::string tesseract_version();

// Tesseract itself lives in a module of the program (kTesseractModule), loaded at the first image
// to read, so that a process reading only text never maps it and what it brings. kTesseractEntry
// hands out this table.
struct TesseractEngine {
  const char* (*version)();
  // The image's text in `languages` ("eng+por"), the models read from `models`; `stop_first` is
  // registered to run at exit before Tesseract's own cache of models goes.
  Result<std::string> (*recognize)(Pix* image, const std::string& languages,
                                   const std::filesystem::path& models, void (*stop_first)());
};
inline constexpr const char* kTesseractModule = "libtarvex_tesseract.so";
inline constexpr const char* kTesseractEntry = "tarvex_tesseract_engine";

// Owns a Leptonica image.
class PixHandle {
 public:
  PixHandle() = default;
  explicit PixHandle(Pix* pix) : pix_(pix) {}
  PixHandle(PixHandle&& other) noexcept : pix_(other.release()) {}
  PixHandle& operator=(PixHandle&& other) noexcept;
  PixHandle(const PixHandle&) = delete;
  PixHandle& operator=(const PixHandle&) = delete;
  ~PixHandle();
  Pix* get() const { return pix_; }
  Pix* release() {
    Pix* p = pix_;
    pix_ = nullptr;
    return p;
  }
  explicit operator bool() const { return pix_ != nullptr; }

 private:
  Pix* pix_ = nullptr;
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The size from the image's header alone, without decoding it. Errors: not an image Leptonica
// reads.
Result<ImageSize> image_size(std::span<const std::uint8_t> bytes);
// Decoded, refusing more than kMaxImagePixels. Errors: "not an image ...", "image too large ...".
Result<PixHandle> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace tarvex::platform::extraction
