// What the document parse and cached-document commands answer: the text of one parse, the
// cached-document summaries of a category, and the full content of indexed files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarvex::document_types {

// The answer of the three parse commands.
struct DocumentTextResult {
  std::string file_id;  // the indexed file's id, or "ephemeral_" and a UUID outside the index
  std::string path;
  std::string source_id;  // empty outside the index
  std::string content;
  std::string content_hash;  // BLAKE3 hex of `content`
  std::uint64_t mtime = 0;
  std::uint64_t size = 0;
  std::string category_id;  // empty outside the index
};

// One entry of `get_cached_docs_for_category`; missing texts are written as null.
struct CachedDocument {
  std::string file_id;
  std::string filename;
  std::string path;
  std::uint64_t total_tokens = 0;
  std::uint64_t chunk_count = 0;
  std::optional<std::string> content;
  std::optional<std::string> content_type;
};

// The answer of `get_cached_docs_metadata_for_category`. Each document is the compact metadata
// form of an extraction record (the record without its text), written by the extraction records'
// own writer, so this list never restates that record.
struct CachedDocumentsMetadata {
  std::vector<std::string> documents;
  std::uint64_t total_tokens = 0;
};

// One entry of `get_full_document_content`.
struct FullDocumentContent {
  std::string file_id;
  std::string filename;
  std::string path;
  std::string content;
  std::uint64_t total_tokens = 0;
  std::uint64_t chunk_count = 0;
  std::string content_hash;
};

// Compact JSON in each record's own key order, and the same as a bridge value.
std::string to_compact_json(const DocumentTextResult& result);
std::string to_compact_json(const CachedDocument& document);
std::string to_compact_json(const CachedDocumentsMetadata& metadata);
std::string to_compact_json(const FullDocumentContent& content);
Json to_json(const DocumentTextResult& result);
Json to_json(const CachedDocument& document);
Json to_json(const CachedDocumentsMetadata& metadata);
Json to_json(const FullDocumentContent& content);

}  // namespace tarvex::document_types
