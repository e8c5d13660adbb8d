// The document sources, the index of their files, and the store files that hold them: the
// records, their JSON forms (pretty for the files, compact for the bridge) and the small rules
// every document area shares (format by name, file ids, ingest limits, header flags, time stamps).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "framework/ipc.hpp"

namespace tarvex::document_types {

// Declared in the order of their JSON strings' tables; the strings are the stored forms.
enum class SourceType : std::uint8_t { File, Folder };
enum class FileStatus : std::uint8_t { Cached, Stale, Error, Pending };
enum class DocumentFormat : std::uint8_t {
  Txt,
  Md,
  Json,
  Yaml,
  Xml,
  Csv,
  Pdf,
  Docx,
  Xlsx,
  Image,
  Unknown
};
enum class ChangeType : std::uint8_t { Created, Modified, Deleted };

std::string_view to_string(SourceType value);
std::string_view to_string(FileStatus value);
std::string_view to_string(DocumentFormat value);
std::string_view to_string(ChangeType value);
std::optional<SourceType> source_type_from(std::string_view text);
std::optional<FileStatus> file_status_from(std::string_view text);
std::optional<DocumentFormat> document_format_from(std::string_view text);

// One registered source: a folder or a single file feeding one context category.
struct DocumentSource {
  std::string id;
  std::string category_id;
  std::string path;
  SourceType source_type = SourceType::Folder;
  bool recursive = true;
  std::vector<std::string> include_extensions;
  std::vector<std::string> excluded_paths;
  bool needs_rescan = true;  // a stored source without the key still waits for a scan
  bool include_images = false;
  bool enabled = true;
  std::uint64_t refresh_interval_ms = 60000;
  std::optional<std::uint64_t> max_file_size_bytes;  // absent: the soft ingest limit
  std::string created_at;
  std::string updated_at;

  bool operator==(const DocumentSource&) const = default;
};

// One file of a source as the index knows it.
struct IndexedFile {
  std::string id;  // file_id_for_path(path)
  std::string source_id;
  std::string path;
  DocumentFormat format = DocumentFormat::Unknown;
  std::uint64_t mtime = 0;  // whole seconds since the Unix epoch
  std::uint64_t size = 0;
  std::optional<std::string> last_parsed_at;
  FileStatus status = FileStatus::Pending;
  std::optional<std::string> content_hash;
  // The file system's own bytes of the path when they are not UTF-8: `path` shows them with
  // replacements, which name no file. Stored as "rawPath" (hex) only then.
  std::optional<std::string> raw_path;

  // The name to open the file by.
  const std::string& reading_path() const { return raw_path ? *raw_path : path; }
  bool operator==(const IndexedFile&) const = default;
};

// `document_sources.json`: the sources in registration order.
struct DocumentSourceRegistry {
  std::vector<DocumentSource> sources;
};
// `document_index.json`: the files in the order their ids first entered the index.
struct DocumentIndex {
  std::vector<IndexedFile> files;
};

// The argument of `register_source`; snake_case keys, and null means not given.
struct RegisterSourceRequest {
  std::string category_id;
  std::string path;
  SourceType source_type = SourceType::Folder;
  std::optional<bool> recursive;
  std::optional<std::vector<std::string>> include_extensions;
  std::optional<std::vector<std::string>> excluded_paths;
  std::optional<bool> include_images;
  std::optional<std::uint64_t> refresh_interval_ms;
  std::optional<bool> ignore_size_limit;
};

// The payload of "document-file-changed"; only ever written.
struct FileChangeEvent {
  std::string source_id;
  std::string file_id;
  std::string path;
  ChangeType change_type = ChangeType::Modified;
};

// The two per-file size limits of document ingest, in MiB.
struct DocumentIngestLimitsConfig {
  std::uint64_t soft_max_file_size_mib = 0;
  std::uint64_t hard_max_file_size_mib = 0;
  std::uint64_t soft_max_bytes() const { return soft_max_file_size_mib << 20; }
  std::uint64_t hard_max_bytes() const { return hard_max_file_size_mib << 20; }
};

// The built-in limits as the program carries them (60 bytes).
extern const std::string_view kIngestLimitsJson;
// Parsed from the built-in text on first use, once, by whichever thread asks first.
const DocumentIngestLimitsConfig& ingest_limits();

// The format named by the extension of the path's last component; no file is opened.
DocumentFormat document_format_from_path(std::string_view path);

// 64 lower-case hex digits of the BLAKE3 hash of `bytes`.
std::string blake3_hex(std::string_view bytes);
// The same over bytes that come in pieces.
class Blake3Hex {
 public:
  Blake3Hex();
  ~Blake3Hex();
  Blake3Hex(const Blake3Hex&) = delete;
  Blake3Hex& operator=(const Blake3Hex&) = delete;
  void update(std::string_view bytes);
  std::string finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// "file_" and the BLAKE3 hex of the path text exactly as stored: nothing is normalised.
std::string file_id_for_path(std::string_view path_text);

// True only for "1", or four bytes spelling "true" in any case; missing, non-printable or any
// other value is false. The header name compares without regard to case.
bool read_header_flag(const framework::Headers& headers, std::string_view name);

// A random (version 4) UUID, lower-case and hyphenated.
std::string random_uuid_v4();

// The text of a path's bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Reading. Unknown keys are ignored; a missing required key, a key given twice, a wrong type,
// an integer that is negative, fractional or beyond 64 bits, or an unknown enumeration string
// refuses the record, and a refused record refuses its whole list.
Result<DocumentSourceRegistry> parse_document_source_registry(std::string_view text);
Result<DocumentIndex> parse_document_index(std::string_view text);
Result<DocumentIngestLimitsConfig> parse_ingest_limits(std::string_view text);
Result<DocumentSource> document_source_from_json(const Json& value);
Result<IndexedFile> indexed_file_from_json(const Json& value);
Result<RegisterSourceRequest> register_source_request_from_json(const Json& value);

// The store files' pretty form: two spaces a level, no line feed after the last brace.
std::string to_pretty_json(const DocumentSourceRegistry& registry);
std::string to_pretty_json(const DocumentIndex& index);
// The same forms straight from the lists, without a copy into the file's record.
std::string to_pretty_json(const std::vector<DocumentSource>& sources);
std::string to_pretty_json(const std::vector<IndexedFile>& files);
std::string to_pretty_json(const std::vector<const IndexedFile*>& files);
// The bridge's values.
Json to_json(const DocumentSource& source);
Json to_json(const IndexedFile& file);
Json to_json(const FileChangeEvent& event);
// Compact texts in the records' own key order.
std::string to_compact_json(const DocumentSource& source);
std::string to_compact_json(const IndexedFile& file);
std::string to_compact_json(const FileChangeEvent& event);

}  // namespace tarvex::document_types
