// The OCR settings the pages push (quality and locale), managed state of the app, and the chain
// of OCR back-ends a quality hands the extraction library.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/document_extraction.hpp"
#include "windows_media_ocr/windows_media_ocr.hpp"

namespace tarvex::document_ocr {

enum class OcrQuality : std::uint8_t { Fast = 0, Medium = 1, Slow = 2 };
enum class OcrLocale : std::uint8_t { En = 0, PtBr = 1 };

inline constexpr std::string_view kWindowsOcrBackendName = windows_media_ocr::kBackendName;
inline constexpr std::string_view kGlmOcrBackendName = "tarvex-glm-ocr";
inline constexpr std::string_view kTesseractBackendName = "tesseract";
inline constexpr std::int32_t kOwnBackendPriority = 200;
inline constexpr std::int32_t kTesseractPriority = 100;

std::string_view quality_name(OcrQuality quality);  // "fast", "medium", "slow"
std::string_view locale_name(OcrLocale locale);     // "en", "pt-BR"

// What one extraction run reads of the settings, once at its start.
struct OcrChoice {
  OcrQuality quality = OcrQuality::Medium;
  OcrLocale locale = OcrLocale::En;
};

// The app's settings (a worker keeps its own, from its request). Any thread.
class OcrSettings {
 public:
  // Exactly "fast", "medium" or "slow"; anything else is refused with "Unsupported OCR quality:
  // {text} (expected fast|medium|slow)" and the setting stays.
  Result<> set_quality(std::string_view text);
  // Exactly "en" or "pt-BR"; anything else is refused with "Unsupported OCR locale: {text}".
  Result<> set_locale(std::string_view text);
  // Medium and en until set.
  OcrChoice current() const { return {quality_.load(), locale_.load()}; }

 private:
  std::atomic<OcrQuality> quality_{OcrQuality::Medium};
  std::atomic<OcrLocale> locale_{OcrLocale::En};
};

// The recognition languages of a locale, most wanted first: en "eng"; pt-BR "por", "eng".
std::vector<std::string> ocr_language_codes(OcrLocale locale);

struct OcrChain {
  std::string first;  // the first stage's back-end
  std::vector<platform::OcrPipelineStage> stages;
};
// fast: the operating system's recogniser, slow: the vision model, each first and only when the
// registry lists it; then always "tesseract". A registry that cannot list counts as empty.
OcrChain ocr_backend_chain(OcrQuality quality, const platform::OcrRegistry& registry);

}  // namespace tarvex::document_ocr
