// Chunk ranges and the assembly of an extraction's record.
#include "document_parser/chunking.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace tarvex::document_parser {

using document_types::ChunkRange;
using document_types::PageText;

// Sorts pointers, because the pages are const and their texts may be large; each text is copied
// once, into the result.
std::pair<std::string, std::vector<ChunkRange>> build_page_chunks(std::span<const PageText> pages) {
  std::vector<const PageText*> order;
  order.reserve(pages.size());
  std::size_t bytes = 0;
  for (const auto& page : pages) {
    order.push_back(&page);
    // Headroom per page: "## Page " takes 8 bytes and the two "\n\n" take 4, which leaves 12 for
    // the digits, so the appends below do not reallocate.
    bytes += page.text.size() + 24;
  }
  // Stable, so pages with equal numbers keep their delivery order.
  std::stable_sort(order.begin(), order.end(), [](const PageText* a, const PageText* b) {
    return a->page_number < b->page_number;
  });
  std::string text;
  text.reserve(bytes);
  std::vector<ChunkRange> ranges;
  ranges.reserve(order.size());
  for (std::size_t j = 0; j < order.size(); ++j) {
    if (j > 0) text += "\n\n";
    // Taken after the separator, so neighbouring ranges lie two bytes apart: if page one ends at
    // 14, the next starts at 16.
    const std::uint64_t start = text.size();
    text += "## Page ";
    text += std::to_string(order[j]->page_number);
    text += "\n\n";
    text += order[j]->text;
    const std::uint64_t end = text.size();
    ranges.push_back({.index = j,
                      .start_char = start,
                      .end_char = end,
                      .estimated_tokens = (end - start) >> 2,
                      .page_number = order[j]->page_number});
  }
  return {std::move(text), std::move(ranges)};
}

std::vector<ChunkRange> fixed_window_chunks(std::uint64_t length) {
  // Rounds up: 2001 gives 4000 / 2000 = 2 windows, and 0 gives 1999 / 2000 = 0, so an empty text
  // has no range.
  const std::uint64_t count = (length + kChunkWindowBytes - 1) / kChunkWindowBytes;
  std::vector<ChunkRange> ranges;
  ranges.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = kChunkWindowBytes * i;
    // Clips the last window to the text. Offsets count bytes, so a window may end inside a
    // multi-byte character.
    const std::uint64_t end = std::min(length, kChunkWindowBytes * (i + 1));
    ranges.push_back(
        {.index = i, .start_char = start, .end_char = end, .estimated_tokens = (end - start) >> 2});
  }
  return ranges;
}

document_types::ParsedFile assemble_parsed_file(std::string file_id, std::string file_path,
                                                document_types::ExtractionOutput output,
                                                std::uint64_t file_size,
                                                std::uint64_t modified_time, SystemTime now) {
  document_types::ParsedFile file;
  file.file_id = std::move(file_id);
  file.file_path = std::move(file_path);
  // An empty page list counts as no pages. With pages, full_text is dropped and the text is
  // rebuilt from them.
  if (output.pages && !output.pages->empty()) {
    auto [text, ranges] = build_page_chunks(*output.pages);
    file.full_content = std::move(text);
    file.chunk_ranges = std::move(ranges);
    // Zero says the chunks have no common size.
    file.chunk_size = 0;
    file.page_count = output.pages->size();
  } else {
    file.full_content = std::move(output.full_text);
    file.chunk_ranges = fixed_window_chunks(file.full_content.size());
    file.chunk_size = kChunkWindowBytes;
  }
  // Counts bytes, despite the name; the token estimate is a quarter of it, rounded down.
  file.total_characters = file.full_content.size();
  file.estimated_tokens = file.total_characters >> 2;
  file.chunk_count = file.chunk_ranges.size();
  file.file_size = file_size;
  file.modified_time = modified_time;
  file.created_at = rfc3339_utc(now);
  return file;
}

}  // namespace tarvex::document_parser
