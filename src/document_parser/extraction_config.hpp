// The configuration every extraction run hands the document text-extraction library.
#pragma once

#include <span>
#include <string>

#include "document_ocr/ocr_settings.hpp"
#include "platform/document_extraction.hpp"

namespace tarvex::document_parser {

// The thresholds for judging page text a scan and OCR text good enough; the same in the OCR block
// and in its pipeline.
platform::OcrQualityThresholds extraction_quality_thresholds();

// Markdown, no cache, no time-out, 50 MiB of embedded files, images sized and (with OCR) read;
// with OCR the chain's stages and the locale's languages; for a PDF its block, per-page texts and
// OCR of the pages that look scanned. `chain` is read only when OCR is allowed.
platform::ExtractionConfig build_extraction_config(bool allow_ocr, bool is_pdf,
                                                   const document_ocr::OcrChain& chain,
                                                   std::span<const std::string> languages);

}  // namespace tarvex::document_parser
