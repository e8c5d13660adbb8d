// The process-wide OCR settings the pages push (quality and locale) and the chain of OCR
// back-ends a quality hands the extraction library.
#pragma once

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

// Exactly "fast", "medium" or "slow"; anything else is refused with "Unsupported OCR quality:
// {text} (expected fast|medium|slow)" and the setting stays. Any thread.
Result<> set_ocr_quality(std::string_view text);
// Exactly "en" or "pt-BR"; anything else is refused with "Unsupported OCR locale: {text}".
Result<> set_ocr_locale(std::string_view text);
// The current values; medium and en until set. Any thread.
OcrQuality ocr_quality();
OcrLocale ocr_locale();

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
