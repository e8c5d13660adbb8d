// The folder format preview: one walk, figures gathered in maps, sorted once at the end.
#include "document_commands/folder_preview.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "base/text.hpp"
#include "document_types/document_records.hpp"
#include "document_types/json_text.hpp"
#include "document_watcher/scan.hpp"
#include "platform/dir_walk.hpp"

namespace tarvex::document_commands {

namespace {

using document_types::JsonText;
using Formats = std::unordered_map<std::string, FormatCount>;

// Below the previewed folder a file at level 1 is directly in it; nothing past level 8.
constexpr int kPreviewDepth = 8;

// The key is the text after the last dot, in lower case: "Photo.JPG" gives "jpg", "archive.tar.gz"
// gives "gz". A name whose only dot comes first, such as ".gitignore", counts as having no
// extension.
std::string extension_key(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "(none)";
  const std::string_view ext = name.substr(dot + 1);
  // An extension that the conversion changes is not valid UTF-8 and could not be written as JSON
  // text, so such files share the "(none)" entry.
  if (document_types::utf8_lossy(ext) != ext) return "(none)";
  return base::ascii_lower(ext);
}

// The first file of an extension creates a zeroed record through `operator[]`; `ext` is set here
// because `sorted` copies only the records, not the map's keys.
void add(Formats& formats, const std::string& ext, std::uint64_t size) {
  auto& f = formats[ext];
  f.ext = ext;
  ++f.count;
  f.bytes += size;
}

std::vector<FormatCount> sorted(const Formats& formats) {
  std::vector<FormatCount> out;
  out.reserve(formats.size());
  for (const auto& [ext, f] : formats) out.push_back(f);
  std::sort(out.begin(), out.end(), [](const FormatCount& a, const FormatCount& b) {
    // Extensions are unique within one map, so the tie-break leaves no two entries equal and the
    // hash map's iteration order cannot show in the answer.
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.ext < b.ext;
  });
  return out;
}

// Figures of one folder with everything counted below it, not just the files directly inside.
struct Folder {
  std::string name;
  std::uint64_t depth = 0;
  Formats formats;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Running figures of one preview. Only the counters of `preview` are kept up to date here;
// `preview_folder` fills its path and sorted lists afterwards.
struct Tally {
  Formats formats;
  std::map<std::string, Folder> folders;
  FolderFormatPreview preview;

  // One file; `parent` is its folder relative to the previewed one ("" directly inside it).
  void account(std::string_view name, std::string_view parent,
               const Result<platform::FileMetadata>& metadata) {
    // Dropped before anything is counted, so totals, formats and folders all cover the same files.
    if (!metadata || metadata->is_directory) return;
    const std::uint64_t size = metadata->size;
    const std::string ext = extension_key(name);
    add(formats, ext, size);
    std::string key;
    std::uint64_t depth = 0;
    // Each folder on the way down is charged with the file. A 50-byte file in "Beta/inner" adds 50
    // to "Beta" (depth 0) and to "Beta/inner" (depth 1), so adding up all folder totals counts
    // nested files more than once.
    for (const auto& piece : base::split(parent, '/')) {
      if (piece.empty()) continue;
      const std::string segment = document_types::utf8_lossy(piece);
      key += key.empty() ? segment : "/" + segment;
      Folder& folder = folders[key];
      folder.name = segment;
      folder.depth = depth++;
      ++folder.files;
      folder.bytes += size;
      add(folder.formats, ext, size);
    }
    const auto& limits = document_types::ingest_limits();
    ++preview.total_files;
    preview.total_bytes += size;
    // Both comparisons are strict and independent: a file exactly at a limit is not counted, and
    // one above both limits raises both counters.
    if (size > limits.soft_max_bytes()) ++preview.oversized_soft;
    if (size > limits.hard_max_bytes()) ++preview.oversized_hard;
  }
};

void write_formats(JsonText& out, const std::vector<FormatCount>& formats) {
  out.open_array();
  for (const auto& f : formats) {
    out.item().open_object();
    out.key("ext").string(f.ext);
    out.key("count").number(f.count);
    out.key("bytes").number(f.bytes);
    out.close_object();
  }
  out.close_array();
}

}  // namespace

Result<FolderFormatPreview> preview_folder(std::string_view path) {
  const std::string root(path);
  // With no link on its way: the path was resolved when it was confined.
  const auto metadata = platform::file_metadata_beneath(root, root);
  if (!metadata) {
    // The second lookup only chooses the message: if it succeeds, something is there that the
    // stricter lookup refused.
    if (!platform::file_metadata(root)) return fail("Path does not exist");
    return fail("Path cannot be read: " + metadata.error());
  }
  if (document_watcher::is_denied_path(root)) return fail("Path is denied by ingest policy");

  Tally tally;
  if (metadata->is_regular) {
    tally.preview.is_file = true;
    const auto cut = root.find_last_of('/');
    // An empty parent names no folder, so a single file leaves `folders` empty.
    tally.account(cut == std::string::npos ? root : root.substr(cut + 1), "", metadata);
  } else {
    platform::WalkVisitor visit;
    visit.entry = [&](const platform::WalkEntry& e) {
      // The root and directories are not counted themselves: a folder gets its record from the
      // first file counted below it, so one without such files is absent from the answer. Links
      // are passed over, so their targets are not counted through them.
      if (e.depth() == 0 || e.kind() == platform::EntryKind::Directory ||
          e.kind() == platform::EntryKind::Symlink)
        return platform::WalkStep::Continue;
      std::string parent = document_watcher::relative_to(e.path(), root);
      // Cutting at the last slash leaves the parent: "Beta/inner/sheet.xlsx" becomes "Beta/inner",
      // and "README", with no slash, becomes "".
      const auto cut = parent.find_last_of('/');
      parent.resize(cut == std::string::npos ? 0 : cut);
      tally.account(e.name(), parent, e.metadata());
      return platform::WalkStep::Continue;
    };
    visit.error = [](const std::string&, const std::string&) {};  // left out, as unreadable
    platform::walk_directory(root, kPreviewDepth, document_watcher::filter_skipped_dirs(visit));
  }

  FolderFormatPreview preview = std::move(tally.preview);
  preview.path = root;
  preview.formats = sorted(tally.formats);
  for (auto& [key, folder] : tally.folders) {
    // Filled by position: the two totals at the end have the same type, so swapping those fields
    // in `FolderSummary` would still compile and exchange the figures.
    preview.folders.push_back(FolderSummary{key, folder.name, folder.depth, sorted(folder.formats),
                                            folder.files, folder.bytes});
  }
  // The map yields "Beta" before "alpha"; this puts "alpha" first. Paths equal in lower case, such
  // as "Docs" and "docs", keep the map's byte order. A parent precedes its subfolders, though not
  // always directly: "a-x" falls between "a" and "a/b", because "-" sorts before "/".
  std::stable_sort(preview.folders.begin(), preview.folders.end(),
                   [](const FolderSummary& a, const FolderSummary& b) {
                     return base::ascii_lower(a.path) < base::ascii_lower(b.path);
                   });
  return preview;
}

std::string to_compact_json(const FolderFormatPreview& p) {
  JsonText out(JsonText::Compact, 256 + 128 * p.folders.size());
  out.open_object();
  out.key("path").string(p.path);
  out.key("isFile").boolean(p.is_file);
  out.key("formats");
  write_formats(out, p.formats);
  out.key("oversizedSoft").number(p.oversized_soft);
  out.key("oversizedHard").number(p.oversized_hard);
  out.key("totalFiles").number(p.total_files);
  out.key("totalBytes").number(p.total_bytes);
  out.key("folders").open_array();
  for (const auto& f : p.folders) {
    out.item().open_object();
    out.key("path").string(f.path);
    out.key("name").string(f.name);
    out.key("depth").number(f.depth);
    out.key("formats");
    write_formats(out, f.formats);
    out.key("totalFiles").number(f.total_files);
    out.key("totalBytes").number(f.total_bytes);
    out.close_object();
  }
  out.close_array();
  out.close_object();
  return std::move(out).take();
}

// Parsed from the compact text, so key names and values are defined in one place only.
Json to_json(const FolderFormatPreview& preview) {
  return Json::parse(to_compact_json(preview));
}

}  // namespace tarvex::document_commands
