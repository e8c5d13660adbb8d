// Which files of a document source belong in the index: the path filters, the folder walk with
// its pruning, the builder of one index entry, and the scans of a whole source or of one new file.
// Nothing here reads a file's content; a file is judged by its path, name, size and time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "document_types/document_records.hpp"
#include "platform/dir_walk.hpp"

namespace tarvex::document_storage {
class DocumentStorage;
}

namespace tarvex::document_watcher {

using document_types::DocumentSource;
using document_types::IndexedFile;

inline constexpr std::string_view kLogTarget = "tarvex_lib::document_watcher";

inline constexpr std::array<std::string_view, 3> kDeniedPathFragments = {
    "\\windows\\", "$recycle.bin", "\\system volume information"};
inline constexpr std::array<std::string_view, 10> kSkippedDirNames = {
    "node_modules", ".git",  ".svn", ".hg",          ".cache",
    "__pycache__",  ".venv", "venv", "$RECYCLE.BIN", "System Volume Information"};
inline constexpr std::array<std::string_view, 7> kDefaultIncludeExtensions = {
    "md", "txt", "pdf", "docx", "xlsx", "csv", "json"};

// Deepest level a recursive source's walk reports; a plain one reports its folder's children.
inline constexpr int kRecursiveDepth = 8;

// A system location (after "/" became "\" and the text was lower-cased): a plain substring test.
bool is_denied_path(std::string_view path_text);
// The name's extension against the list (case-insensitive, no dots); "~$" files never pass; an
// empty list passes every other name.
bool matches_extension_filter(std::string_view path, const std::vector<std::string>& extensions);
bool is_skipped_dir_name(std::string_view name);
// `relative` (to the source's folder) is, or lies inside, an excluded folder.
bool is_user_excluded_path(std::string_view relative, const std::vector<std::string>& excluded);
// `path` made relative to `base` component by component, joined with "/"; empty when it does
// not lie below `base`.
std::string relative_to(std::string_view path, std::string_view base);

// The source's own cap, never above the hard ingest limit; the soft limit when it has none.
std::uint64_t size_cap(const DocumentSource& source);

// Walk visitors that drop directories (with what is below them) before passing entries on:
// skipped names and user-excluded folders (logged), or skipped names alone (quiet).
platform::WalkVisitor filter_scan_entries(std::string source_path,
                                          std::vector<std::string> excluded,
                                          platform::WalkVisitor next);
platform::WalkVisitor filter_skipped_dirs(platform::WalkVisitor next);

// Why build_indexed_file refused a file; the scan counts size apart from the rest.
enum class Refusal : std::uint8_t { Denied, Extension, Image, Metadata, TooLarge, BeforeEpoch };

// One index entry for `path`, or why not. An image file is admitted only with `images` on: without
// OCR it has no text, and an entry for it would wait for an ingest that can never take it.
// `metadata`, when given, reads the file's metadata with links followed (the walk has it cheaper
// than a path look-up); it is called only once the path has passed the filters.
using MetadataRead = std::function<Result<platform::FileMetadata>()>;
std::optional<IndexedFile> build_indexed_file(std::string_view source_id, std::string_view path,
                                              const std::vector<std::string>& extensions,
                                              bool images, std::uint64_t cap,
                                              Refusal* refusal = nullptr,
                                              const MetadataRead* metadata = nullptr);

// Walks the whole source and makes its part of the index what it found; sets needsRescan false.
// The list returned is the scan's own (every entry "pending"), its first `keep` entries only.
// Blocking; the blocking pool's.
inline constexpr std::size_t kWholeList = static_cast<std::size_t>(-1);
Result<std::vector<IndexedFile>> scan_source(document_storage::DocumentStorage& store,
                                             std::string_view source_id,
                                             std::size_t keep = kWholeList);

// Adds one new file of a source to the index, leaving the source's other entries alone.
Result<IndexedFile> index_single_file(document_storage::DocumentStorage& store,
                                      std::string_view source_id, std::string_view path);

}  // namespace tarvex::document_watcher
