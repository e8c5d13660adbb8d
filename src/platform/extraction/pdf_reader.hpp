// PDF documents through poppler: the text of each page in reading order, the page's embedded
// images with their pixel sizes, and pages judged a scan rendered and recognised when OCR is on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/document_extraction.hpp"

namespace tarvex::platform::extraction {

// Documents with more pages are refused: their text alone could outgrow any sane answer.
inline constexpr std::uint32_t kMaxPdfPages = 10'000;

// Errors: not a PDF poppler opens, a locked one, no pages, more than kMaxPdfPages.
Result<ExtractedDocument> read_pdf(std::span<const std::uint8_t> bytes,
                                   const ExtractionConfig& config, const OcrRegistry& registry,
                                   std::vector<ExtractionWarning>& warnings);

}  // namespace tarvex::platform::extraction
