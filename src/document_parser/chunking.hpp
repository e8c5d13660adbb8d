// A finished extraction as one record: page chunks when the library gave per-page texts, fixed
// windows of 2000 bytes otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "document_types/extraction_types.hpp"

namespace tarvex::document_parser {

inline constexpr std::uint64_t kChunkWindowBytes = 2000;

// Pages in ascending number (equal numbers in delivery order), each as "## Page {n}\n\n" and its
// text, separated by "\n\n"; one range a page, covering its heading and text but not the
// separator before it. `pages` is not empty.
std::pair<std::string, std::vector<document_types::ChunkRange>> build_page_chunks(
    std::span<const document_types::PageText> pages);

// Windows of kChunkWindowBytes over a text of `length` bytes, the last one shorter.
std::vector<document_types::ChunkRange> fixed_window_chunks(std::uint64_t length);

document_types::ParsedFile assemble_parsed_file(std::string file_id, std::string file_path,
                                                document_types::ExtractionOutput output,
                                                std::uint64_t file_size,
                                                std::uint64_t modified_time,
                                                SystemTime now = std::chrono::system_clock::now());

}  // namespace tarvex::document_parser
