// The parse results' compact JSON forms.
#include "document_types/parse_results.hpp"

#include "document_types/json_text.hpp"

namespace tarvex::document_types {

// Writes the parse results as compact JSON text with a fixed key order. Three of the records go
// through the JSON text writer; the metadata list is joined by hand because its entries go in as
// ready-made JSON text. The to_json overloads parse that same text, so the keys are named in one
// place and a change there reaches both forms.
std::string to_compact_json(const DocumentTextResult& r) {
  JsonText out(JsonText::Compact, r.content.size() + 256);
  out.open_object();
  out.key("file_id").string(r.file_id);
  out.key("path").string(r.path);
  out.key("source_id").string(r.source_id);
  out.key("content").string(r.content);
  out.key("content_hash").string(r.content_hash);
  out.key("mtime").number(r.mtime);
  out.key("size").number(r.size);
  out.key("category_id").string(r.category_id);
  out.close_object();
  return std::move(out).take();
}

std::string to_compact_json(const CachedDocument& d) {
  JsonText out(JsonText::Compact);
  out.open_object();
  out.key("file_id").string(d.file_id);
  out.key("filename").string(d.filename);
  out.key("path").string(d.path);
  out.key("total_tokens").number(d.total_tokens);
  out.key("chunk_count").number(d.chunk_count);
  // An absent value is written as null, so this key and the next are present in every output.
  out.key("content").optional_string(d.content);
  out.key("content_type").optional_string(d.content_type);
  out.close_object();
  return std::move(out).take();
}

std::string to_compact_json(const CachedDocumentsMetadata& m) {
  std::string out = "{\"documents\":[";
  for (std::size_t i = 0; i < m.documents.size(); ++i) {
    if (i) out += ',';
    // Added as it stands, without quotes or escaping, so each entry must already be a complete
    // JSON value. Entries {"a":1} and {"a":2} with a total of 7 give
    // {"documents":[{"a":1},{"a":2}],"total_tokens":7}; no entries give an empty array.
    out += m.documents[i];
  }
  out += "],\"total_tokens\":" + std::to_string(m.total_tokens) + "}";
  return out;
}

std::string to_compact_json(const FullDocumentContent& c) {
  JsonText out(JsonText::Compact, c.content.size() + 256);
  out.open_object();
  out.key("file_id").string(c.file_id);
  out.key("filename").string(c.filename);
  out.key("path").string(c.path);
  out.key("content").string(c.content);
  out.key("total_tokens").number(c.total_tokens);
  out.key("chunk_count").number(c.chunk_count);
  out.key("content_hash").string(c.content_hash);
  out.close_object();
  return std::move(out).take();
}

// Json::parse throws on malformed text, and the writer copies non-ASCII bytes unchanged, so the
// record's strings must be valid UTF-8.
Json to_json(const DocumentTextResult& r) {
  return Json::parse(to_compact_json(r));
}
Json to_json(const CachedDocument& d) {
  return Json::parse(to_compact_json(d));
}
Json to_json(const CachedDocumentsMetadata& m) {
  return Json::parse(to_compact_json(m));
}
Json to_json(const FullDocumentContent& c) {
  return Json::parse(to_compact_json(c));
}

}  // namespace tarvex::document_types
