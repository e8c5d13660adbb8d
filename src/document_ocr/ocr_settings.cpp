// The OCR settings: two atomic bytes read once by each extraction run.
#include "document_ocr/ocr_settings.hpp"

#include <algorithm>

#include "framework/log.hpp"

namespace tarvex::document_ocr {

namespace {

// Turns the settings' text into enum values and back, and turns those values into what an
// extraction run needs: language codes and an ordered chain of back-ends. The setters change one
// atomic each and touch it only after the text has been recognised. The two values are
// independent, so changing one leaves the other alone.
constexpr std::string_view kSettingsTarget = "tarvex_lib::document_parser";

}  // namespace

std::string_view quality_name(OcrQuality quality) {
  switch (quality) {
    case OcrQuality::Fast:
      return "fast";
    case OcrQuality::Slow:
      return "slow";
    case OcrQuality::Medium:
      // Medium shares the final return, which also gives any value outside the enum a name.
      break;
  }
  return "medium";
}

std::string_view locale_name(OcrLocale locale) {
  return locale == OcrLocale::PtBr ? "pt-BR" : "en";
}

// Matching is exact, so "Fast" is refused. The store comes after the whole chain of tests, which
// leaves the old quality in force on failure.
Result<> OcrSettings::set_quality(std::string_view text) {
  OcrQuality quality;
  if (text == "medium") {
    quality = OcrQuality::Medium;
  } else if (text == "fast") {
    quality = OcrQuality::Fast;
  } else if (text == "slow") {
    quality = OcrQuality::Slow;
  } else {
    return fail("Unsupported OCR quality: " + std::string(text) + " (expected fast|medium|slow)");
  }
  quality_.store(quality);
  framework::log_info(kSettingsTarget,
                      "[document-ocr] quality set to " + std::string(quality_name(quality)));
  return {};
}

Result<> OcrSettings::set_locale(std::string_view text) {
  if (text == "en") {
    locale_.store(OcrLocale::En);
  } else if (text == "pt-BR") {
    locale_.store(OcrLocale::PtBr);
  } else {
    return fail("Unsupported OCR locale: " + std::string(text));
  }
  return {};
}

std::vector<std::string> ocr_language_codes(OcrLocale locale) {
  if (locale == OcrLocale::PtBr) return {"por", "eng"};
  return {"eng"};
}

OcrChain ocr_backend_chain(OcrQuality quality, const platform::OcrRegistry& registry) {
  OcrChain chain;
  // Stays empty for Medium, which skips the registry lookup altogether.
  std::string_view own;
  if (quality == OcrQuality::Fast) own = kWindowsOcrBackendName;
  if (quality == OcrQuality::Slow) own = kGlmOcrBackendName;
  if (!own.empty()) {
    auto names = registry.names();
    if (names && std::find(names->begin(), names->end(), own) != names->end()) {
      chain.stages.push_back({std::string(own), kOwnBackendPriority});
    }
  }
  // Added unconditionally, so front() below always has an element. Slow with its back-end
  // registered gives priorities 200 then 100 and `first` is "tarvex-glm-ocr"; unregistered, the
  // only stage is "tesseract" at 100.
  chain.stages.push_back({std::string(kTesseractBackendName), kTesseractPriority});
  chain.first = chain.stages.front().backend;
  return chain;
}

}  // namespace tarvex::document_ocr
