// The OCR back-end "tarvex-windows-ocr": one image read by the operating system's own recogniser,
// in the first of the configuration's languages the system has an engine for.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/document_extraction.hpp"
#include "platform/system_ocr.hpp"

namespace tarvex::windows_media_ocr {

inline constexpr std::string_view kBackendName = "tarvex-windows-ocr";

// The system's language tags for one requested code, in the order tried; the comparison is exact
// ("por" and "pt-br" have tags, "PT-BR" none).
std::vector<std::string> candidate_language_tags(const std::string& code);

// The engine of the first candidate the system supports and has an engine for, else the user's
// profile languages'. Errors: "OCR language {tag}: {e}" when a tag cannot be built (nothing after
// it is tried), "Windows OCR unavailable: {e}".
Result<std::shared_ptr<platform::SystemOcr::Engine>> pick_ocr_language(
    platform::SystemOcr& system, std::span<const std::string> codes);

// Decode, convert to BGRA8 when the system can, choose the engine, recognise; the text trimmed
// (it may be empty). Errors carry the failed step's prefix.
Result<std::string> windows_ocr_recognize(platform::SystemOcr& system,
                                          std::span<const std::uint8_t> image,
                                          std::span<const std::string> codes);

std::shared_ptr<platform::OcrBackend> make_windows_ocr_backend(
    std::shared_ptr<platform::SystemOcr> system);

}  // namespace tarvex::windows_media_ocr
