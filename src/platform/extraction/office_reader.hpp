// Word-processor (DOCX) and spreadsheet (XLSX) files from their ZIP and XML parts, as Markdown:
// headings, paragraphs, lists and tables; each sheet a heading and a table; images as embedded
// links whose sizes come from the image parts' headers, followed by their text when OCR reads
// images.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/document_extraction.hpp"

namespace tarvex::platform::extraction {

// Bounds that keep a hostile archive from taking the process's memory or time.
inline constexpr std::uint64_t kMaxXmlPartBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxInflatedBytes = 256ull << 20;
inline constexpr std::size_t kMaxXmlDepth = 256;
inline constexpr std::uint64_t kMaxSheetCells = 2'000'000;
// A table's Markdown is bounded before it is built: a few kilobytes of CSV or of a sheet can state
// gigabytes of it (every row padded to the widest, one long shared string in every cell).
inline constexpr std::uint64_t kMaxTableBytes = 64ull << 20;
inline constexpr std::string_view kTableTooLarge = "the table is too large to read";

Result<ExtractedDocument> read_docx(std::span<const std::uint8_t> bytes,
                                    const ExtractionConfig& config, const OcrRegistry& registry,
                                    std::vector<ExtractionWarning>& warnings);
Result<ExtractedDocument> read_xlsx(std::span<const std::uint8_t> bytes,
                                    const ExtractionConfig& config,
                                    std::vector<ExtractionWarning>& warnings);

// The bytes of a table's Markdown: `rows` lines (the head among them) `columns` wide, holding
// `cell_bytes` of cells as `table_cell` writes them. Saturates rather than wrapping.
std::uint64_t markdown_table_bytes(std::uint64_t rows, std::uint64_t columns,
                                   std::uint64_t cell_bytes);
// A cell as a table holds it: `|` escaped, line breaks as spaces, trimmed.
std::string table_cell(std::string_view raw);
// The bytes `table_cell` gives at most for a cell of `raw`, without building it.
std::uint64_t table_cell_bytes(std::string_view raw);

// One line of a table `columns` wide, short rows padded; and the rule under its head.
void append_table_row(std::string& out, const std::vector<std::string>& row, std::size_t columns);
void append_table_rule(std::string& out, std::size_t columns);

// Rows as a Markdown table, the first the head; `|` escaped, line breaks as spaces, short rows
// padded to the widest. A table above kMaxTableBytes is refused with kTableTooLarge.
Result<std::string> markdown_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace tarvex::platform::extraction
