// Word-processor (DOCX) and spreadsheet (XLSX) files from their ZIP and XML parts, as Markdown:
// headings, paragraphs, lists and tables; each sheet a heading and a table; images as embedded
// links whose sizes come from the image parts' headers, followed by their text when OCR reads
// images.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/document_extraction.hpp"

namespace tarvex::platform::extraction {

// Bounds that keep a hostile archive from taking the process's memory or time.
inline constexpr std::uint64_t kMaxXmlPartBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxInflatedBytes = 256ull << 20;
inline constexpr std::size_t kMaxXmlDepth = 256;
inline constexpr std::uint64_t kMaxSheetCells = 2'000'000;

Result<ExtractedDocument> read_docx(std::span<const std::uint8_t> bytes,
                                    const ExtractionConfig& config, const OcrRegistry& registry,
                                    std::vector<ExtractionWarning>& warnings);
Result<ExtractedDocument> read_xlsx(std::span<const std::uint8_t> bytes,
                                    const ExtractionConfig& config,
                                    std::vector<ExtractionWarning>& warnings);

// Rows as a Markdown table, the first the head; `|` escaped, line breaks as spaces, short rows
// padded to the widest.
std::string markdown_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace tarvex::platform::extraction
