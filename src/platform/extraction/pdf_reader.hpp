// PDF documents through poppler: the text of each page in reading order, the page's images where
// they stand with their pixel sizes, the text of those images when OCR reads images, and pages
// judged a scan rendered and recognised when OCR is on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/document_extraction.hpp"

namespace tarvex::platform::extraction {

// Documents with more pages are refused: their text alone could outgrow any sane answer.
inline constexpr std::uint32_t kMaxPdfPages = 10'000;

// A file's bytes and poppler's document over them, opened once for its page count and its text.
// One thread at a time.
struct OpenPdf;

// Errors: "not a PDF that can be read", "the PDF is protected by a password", too large.
Result<std::shared_ptr<OpenPdf>> open_pdf(std::string bytes);
// As the document's page tree states it; none when it cannot say.
std::optional<std::uint32_t> pdf_page_count(const OpenPdf& pdf);

// Errors: no page that can be read, more than kMaxPdfPages.
Result<ExtractedDocument> read_pdf(OpenPdf& pdf, const ExtractionConfig& config,
                                   const OcrRegistry& registry,
                                   std::vector<ExtractionWarning>& warnings);

}  // namespace tarvex::platform::extraction
