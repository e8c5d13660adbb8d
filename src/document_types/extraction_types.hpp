// What one document extraction hands back: the text, its size facts and the ranges that cut it
// into chunks for the assistant. Lengths and offsets count UTF-8 bytes (a range may end inside a
// character); token counts are the byte length shifted right by 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarvex::document_types {

struct ChunkRange {
  std::uint64_t index = 0;
  std::uint64_t start_char = 0;
  std::uint64_t end_char = 0;
  std::uint64_t estimated_tokens = 0;
  std::optional<std::uint32_t> page_number;  // page chunks only

  bool operator==(const ChunkRange&) const = default;
};

struct ParsedFile {
  std::string file_id;
  std::string file_path;
  std::string full_content;
  std::uint64_t total_characters = 0;
  std::uint64_t estimated_tokens = 0;
  std::uint64_t chunk_size = 0;  // 2000 for fixed windows, 0 for page chunks
  std::vector<ChunkRange> chunk_ranges;
  std::uint64_t chunk_count = 0;
  std::optional<std::uint64_t> page_count;  // page chunks only
  std::uint64_t file_size = 0;
  std::uint64_t modified_time = 0;  // seconds since the Unix epoch
  std::string created_at;           // RFC 3339, UTC as "+00:00"

  bool operator==(const ParsedFile&) const = default;
};

// One page as an extraction run delivers it.
struct PageText {
  std::string text;
  std::uint32_t page_number = 0;
};

struct ExtractionOutput {
  std::string full_text;
  std::optional<std::vector<PageText>> pages;  // absent when the library gave no per-page texts
};

// Keys in declared order; absent optional fields are left out, never null.
OrderedJson to_json(const ChunkRange& range);
OrderedJson to_json(const ParsedFile& file);
// The same without "full_content", as the document metadata lists write it.
OrderedJson to_metadata_json(const ParsedFile& file);

// Strict: every key but "page_count" and "page_number" present (those two may be null); unknown
// keys skipped; a repeated key, a wrong type, a negative or fractional number or a page number
// beyond 32 bits refuse the whole record. Errors name the field.
Result<ChunkRange> chunk_range_from_json(const Json& value);
Result<ParsedFile> parsed_file_from_json(const Json& value);
// From text, refusing a key given twice at any level.
Result<ParsedFile> parsed_file_from_json_text(std::string_view text);

}  // namespace tarvex::document_types
