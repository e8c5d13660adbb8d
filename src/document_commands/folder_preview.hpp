// What a folder or file holds before it becomes a document source: files and bytes per extension,
// per subfolder, and how many files exceed the ingest limits. One pass, no contents read, no
// filter but the skipped folder names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarvex::document_commands {

struct FormatCount {
  std::string ext;  // lower case, no dot; "(none)" without one
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

struct FolderSummary {
  std::string path;  // relative to the previewed folder, joined with "/"
  std::string name;
  std::uint64_t depth = 0;  // 0 directly inside the previewed folder
  std::vector<FormatCount> formats;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
};

struct FolderFormatPreview {
  std::string path;  // as the caller sent it
  bool is_file = false;
  std::vector<FormatCount> formats;  // largest first, then by extension
  std::uint64_t oversized_soft = 0;
  std::uint64_t oversized_hard = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  std::vector<FolderSummary> folders;  // by lower-cased path
};

// "Path does not exist" or "Path is denied by ingest policy". Blocking; the blocking pool's.
Result<FolderFormatPreview> preview_folder(std::string_view path);

// Compact JSON in the records' key order, and the same as a bridge value.
std::string to_compact_json(const FolderFormatPreview& preview);
Json to_json(const FolderFormatPreview& preview);

}  // namespace tarvex::document_commands
