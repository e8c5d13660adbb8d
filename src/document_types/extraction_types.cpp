// The JSON forms of the extraction records.
#include "document_types/extraction_types.hpp"

#include <limits>

#include "base/outside_json.hpp"

namespace tarvex::document_types {

namespace {

// Turns extraction records into JSON with a fixed key order and reads them back strictly. Both
// file writers go through one builder that differs only in whether the content is written. Reading
// goes from text to a parsed value, then field by field into the record, and the first failed
// check ends it with a message that callers pass up unchanged. The lookup helpers hand back
// pointers into the caller's JSON value, so that value must outlive them.
Result<const Json*> field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  return &*it;
}

// Missing and null both read as none.
const Json* optional_field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Only numbers stored as unsigned integers pass. The parser stores 6 that way, but -6 as signed
// and 1.5 or 6.0 as floating point, so those are refused rather than converted.
Result<std::uint64_t> as_u64(const Json& value, const char* key) {
  if (!value.is_number_unsigned())
    return fail(std::string("invalid value for `") + key + "`: expected an unsigned integer");
  return value.get<std::uint64_t>();
}

// A key that is present but null passes the lookup and then fails the type check, so null is
// refused here, unlike in fields read through optional_field.
Result<std::uint64_t> u64_field(const Json& object, const char* key) {
  auto value = field(object, key);
  if (!value) return fail(std::move(value.error()));
  return as_u64(**value, key);
}

Result<std::string> text_field(const Json& object, const char* key) {
  auto value = field(object, key);
  if (!value) return fail(std::move(value.error()));
  if (!(*value)->is_string())
    return fail(std::string("invalid value for `") + key + "`: expected a string");
  return (*value)->get<std::string>();
}

Result<> need_object(const Json& value, const char* what) {
  if (!value.is_object()) return fail(std::string("invalid ") + what + ": expected an object");
  return {};
}

// OrderedJson keeps insertion order, so the order of the assignments is the order of the keys in
// the written text; moving one changes the output.
OrderedJson file_json(const ParsedFile& file, bool with_content) {
  OrderedJson out = OrderedJson::object();
  out["file_id"] = file.file_id;
  out["file_path"] = file.file_path;
  if (with_content) out["full_content"] = file.full_content;
  out["total_characters"] = file.total_characters;
  out["estimated_tokens"] = file.estimated_tokens;
  out["chunk_size"] = file.chunk_size;
  OrderedJson ranges = OrderedJson::array();
  for (const auto& range : file.chunk_ranges) ranges.push_back(to_json(range));
  out["chunk_ranges"] = std::move(ranges);
  out["chunk_count"] = file.chunk_count;
  if (file.page_count) out["page_count"] = *file.page_count;
  out["file_size"] = file.file_size;
  out["modified_time"] = file.modified_time;
  out["created_at"] = file.created_at;
  return out;
}

}  // namespace

OrderedJson to_json(const ChunkRange& range) {
  OrderedJson out = OrderedJson::object();
  out["index"] = range.index;
  out["start_char"] = range.start_char;
  out["end_char"] = range.end_char;
  out["estimated_tokens"] = range.estimated_tokens;
  if (range.page_number) out["page_number"] = *range.page_number;
  return out;
}

OrderedJson to_json(const ParsedFile& file) {
  return file_json(file, true);
}

OrderedJson to_metadata_json(const ParsedFile& file) {
  return file_json(file, false);
}

Result<ChunkRange> chunk_range_from_json(const Json& value) {
  if (auto ok = need_object(value, "chunk range"); !ok) return fail(std::move(ok.error()));
  ChunkRange range;
  // The first pair is spelled out because the list's element type is deduced from it; the braced
  // entries convert to that type, so every slot must point to a std::uint64_t. The list order also
  // decides which error is reported when several fields are bad.
  for (auto [key, slot] : {std::pair{"index", &range.index},
                           {"start_char", &range.start_char},
                           {"end_char", &range.end_char},
                           {"estimated_tokens", &range.estimated_tokens}}) {
    auto number = u64_field(value, key);
    if (!number) return fail(std::move(number.error()));
    *slot = *number;
  }
  if (const Json* page = optional_field(value, "page_number")) {
    auto number = as_u64(*page, "page_number");
    if (!number) return fail(std::move(number.error()));
    // Checked before the cast, which would wrap: 4294967296 would turn into page 0.
    if (*number > std::numeric_limits<std::uint32_t>::max())
      return fail("invalid value for `page_number`: beyond an unsigned 32-bit integer");
    range.page_number = static_cast<std::uint32_t>(*number);
  }
  return range;
}

Result<ParsedFile> parsed_file_from_json(const Json& value) {
  if (auto ok = need_object(value, "parsed file"); !ok) return fail(std::move(ok.error()));
  ParsedFile file;
  for (auto [key, slot] : {std::pair{"file_id", &file.file_id},
                           {"file_path", &file.file_path},
                           {"full_content", &file.full_content},
                           {"created_at", &file.created_at}}) {
    auto text = text_field(value, key);
    if (!text) return fail(std::move(text.error()));
    *slot = std::move(*text);
  }
  // chunk_count is read as its own number, not derived from the chunk_ranges read below.
  for (auto [key, slot] : {std::pair{"total_characters", &file.total_characters},
                           {"estimated_tokens", &file.estimated_tokens},
                           {"chunk_size", &file.chunk_size},
                           {"chunk_count", &file.chunk_count},
                           {"file_size", &file.file_size},
                           {"modified_time", &file.modified_time}}) {
    auto number = u64_field(value, key);
    if (!number) return fail(std::move(number.error()));
    *slot = *number;
  }
  auto ranges = field(value, "chunk_ranges");
  if (!ranges) return fail(std::move(ranges.error()));
  // Without this check an empty object would pass as a list with no ranges, since iterating a JSON
  // object visits its values.
  if (!(*ranges)->is_array()) return fail("invalid value for `chunk_ranges`: expected an array");
  file.chunk_ranges.reserve((*ranges)->size());
  for (const Json& entry : **ranges) {
    auto range = chunk_range_from_json(entry);
    if (!range) return fail(std::move(range.error()));
    file.chunk_ranges.push_back(*range);
  }
  if (const Json* pages = optional_field(value, "page_count")) {
    auto number = as_u64(*pages, "page_count");
    if (!number) return fail(std::move(number.error()));
    file.page_count = *number;
  }
  return file;
}

// Repeated keys have to be caught while the text is parsed: a parsed object holds one value per
// key, so parsed_file_from_json could no longer see the repeat.
Result<ParsedFile> parsed_file_from_json_text(std::string_view text) {
  auto value = parse_json_unique_keys(text);
  if (!value) return fail(std::move(value.error()));
  return parsed_file_from_json(*value);
}

}  // namespace tarvex::document_types
