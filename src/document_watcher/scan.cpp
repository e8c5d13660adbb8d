// The path filters, the walk's pruning, index entries and source scans.
#include "document_watcher/scan.hpp"

#include <algorithm>
#include <memory>

#include "base/text.hpp"
#include "document_storage/document_storage.hpp"
#include "framework/log.hpp"
#include "platform/memory.hpp"

namespace tarvex::document_watcher {

namespace {

using document_storage::DocumentStorage;
using framework::log_debug;
using framework::log_info;
using framework::log_warn;
using platform::EntryKind;
using platform::WalkEntry;
using platform::WalkStep;
using platform::WalkVisitor;

// Only "/" separates here, so a backslash stays part of the name. A path without "/" is its own
// name, and one ending in "/" gives an empty name.
std::string_view file_name(std::string_view path) {
  const auto cut = path.find_last_of('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The extension of a name as the filters read it: none for no dot, a leading dot alone or "..".
std::optional<std::string_view> extension_of(std::string_view name) {
  // The last dot decides: "archive.tar.gz" gives "gz". "name." gives an empty extension, not none,
  // and ".gitignore" has its only dot at 0, so it has none.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

bool valid_utf8(std::string_view s) {
  // Names are nearly always ASCII: only the others are decoded.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return true;
  // The lossy form replaces what cannot be decoded, so it equals the input only when nothing had
  // to be replaced.
  return document_types::utf8_lossy(s) == s;
}

// As the log shows a list of texts: ["md", "txt"].
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + items[i] + "\"";
  }
  return out + "]";
}

// Lower-cased, "\" as "/", without leading and trailing "/".
std::string exclusion_form(std::string_view text) {
  std::string s = base::ascii_lower(text);
  // Backslashes are turned before the trimming, so a trailing one goes too: "Archive\2019\"
  // becomes "archive/2019".
  std::replace(s.begin(), s.end(), '\\', '/');
  const auto first = s.find_first_not_of('/');
  // A text of slashes alone, like an empty one, has nothing left to compare; is_user_excluded_path
  // skips such an entry.
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of('/');
  return s.substr(first, last - first + 1);
}

// The pieces of a path between "/", without empty and "." pieces (as path components compare).
std::vector<std::string_view> components(std::string_view path) {
  // The pieces are views into `path`, so its text must outlive them. A ".." piece is kept as it
  // stands, not resolved.
  std::vector<std::string_view> out;
  // The root counts as a piece of its own, so "/src/a" gives "/", "src", "a" and never compares as
  // lying below the relative "src".
  if (!path.empty() && path.front() == '/') out.push_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    const auto next = path.find('/', i);
    const auto piece = path.substr(i, next == std::string_view::npos ? path.npos : next - i);
    if (!piece.empty() && piece != ".") out.push_back(piece);
    if (next == std::string_view::npos) break;
    i = next + 1;
  }
  return out;
}

}  // namespace

bool is_denied_path(std::string_view path_text) {
  // ASCII lower-casing answers as full Unicode lower-casing would here: the only non-ASCII
  // letter that lower-cases to ASCII is the Kelvin sign, and no fragment holds a "k". Compared
  // in place: every file a scan finds is asked.
  auto same = [](char c, char fragment) {
    // Only the path's character is folded, so the fragments themselves must be written in lower
    // case with backslashes. "D:/notes/windows/setup.txt" is read as "d:\notes\windows\setup.txt"
    // and holds "\windows\".
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return c == fragment;
  };
  return std::any_of(
      kDeniedPathFragments.begin(), kDeniedPathFragments.end(), [&](std::string_view f) {
        // std::search hands the predicate the path's character first and the fragment's second;
        // swapping the two ranges would fold the wrong side.
        return std::search(path_text.begin(), path_text.end(), f.begin(), f.end(), same) !=
               path_text.end();
      });
}

bool matches_extension_filter(std::string_view path, const std::vector<std::string>& extensions) {
  const std::string_view name = file_name(path);
  // Asked before the empty-list answer below, so "~$x.md" is refused even by a source that takes
  // every extension.
  if (name.size() >= 2 && name.starts_with("~$") && valid_utf8(name)) return false;
  if (extensions.empty()) return true;
  const auto ext = extension_of(name);
  // With a list given, a name without an extension is refused. Only the extension has to be valid
  // UTF-8: an undecodable byte before the dot does not keep a ".md" file out.
  if (!ext || !valid_utf8(*ext)) return false;
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const std::string& e) { return base::iequals(e, *ext); });
}

bool is_skipped_dir_name(std::string_view name) {
  return std::any_of(kSkippedDirNames.begin(), kSkippedDirNames.end(),
                     [&](std::string_view s) { return base::iequals(s, name); });
}

bool is_user_excluded_path(std::string_view relative, const std::vector<std::string>& excluded) {
  const std::string path = exclusion_form(relative);
  for (const auto& entry : excluded) {
    const std::string e = exclusion_form(entry);
    // relative_to answers empty for the source's folder itself and for a path outside it. An empty
    // entry would match those answers, so it is passed over.
    if (e.empty()) continue;
    // The "/" asked for after the prefix keeps "archive/2019" from excluding "archive/20190", and
    // the size test before it keeps that index inside the path.
    if (path == e || (path.size() > e.size() && path.starts_with(e) && path[e.size()] == '/'))
      return true;
  }
  return false;
}

std::string relative_to(std::string_view path, std::string_view base) {
  const auto p = components(path);
  const auto b = components(base);
  // Whole pieces are compared, not characters, so "/src2/a" does not lie below "/src". For equal
  // paths the loop below adds nothing, which gives the same empty answer.
  if (b.size() > p.size() || !std::equal(b.begin(), b.end(), p.begin())) return {};
  std::string out;
  for (std::size_t i = b.size(); i < p.size(); ++i) {
    if (!out.empty()) out += '/';
    out += p[i];
  }
  return out;
}

std::uint64_t size_cap(const DocumentSource& source) {
  const auto& limits = document_types::ingest_limits();
  // A page can store any cap in a source; the hard limit bounds what one file may cost.
  return std::min(source.max_file_size_bytes.value_or(limits.soft_max_bytes()),
                  limits.hard_max_bytes());
}

WalkVisitor filter_scan_entries(std::string source_path, std::vector<std::string> excluded,
                                WalkVisitor next) {
  // The visitor holds its own source path and exclusion list, so it does not lean on the caller's
  // strings during the walk. Only the entry handler is wrapped; errors go straight to the next
  // visitor's handler.
  auto entry = [source_path = std::move(source_path), excluded = std::move(excluded),
                next = next.entry](const WalkEntry& e) {
    // Depth 0 is the source's own folder: a user may choose one named "venv", and it is still
    // walked. Files are not tested here, whatever their names.
    if (e.depth() > 0 && e.kind() == EntryKind::Directory) {
      if (is_skipped_dir_name(e.name())) {
        log_info(kLogTarget, "📁 Skipping directory: " + e.path());
        return WalkStep::Prune;
      }
      // Exclusions are stored relative to the source's folder, so the entry's path is cut down to
      // that form first. Pruning at the folder spares a test for each file below it.
      if (is_user_excluded_path(relative_to(e.path(), source_path), excluded)) {
        log_info(kLogTarget, "📁 Skipping user-excluded directory: " + e.path());
        return WalkStep::Prune;
      }
    }
    return next(e);
  };
  return WalkVisitor{std::move(entry), std::move(next.error)};
}

WalkVisitor filter_skipped_dirs(WalkVisitor next) {
  auto entry = [next = next.entry](const WalkEntry& e) {
    // The root is let through here for the same reason as in filter_scan_entries; user exclusions
    // are not looked at.
    if (e.depth() > 0 && e.kind() == EntryKind::Directory && is_skipped_dir_name(e.name()))
      return WalkStep::Prune;
    return next(e);
  };
  return WalkVisitor{std::move(entry), std::move(next.error)};
}

std::optional<IndexedFile> build_indexed_file(std::string_view source_id, std::string_view path,
                                              const std::vector<std::string>& extensions,
                                              bool images, std::uint64_t cap, Refusal* refusal,
                                              const MetadataRead* metadata) {
  auto refuse = [&](Refusal why) -> std::optional<IndexedFile> {
    if (refusal) *refusal = why;
    return std::nullopt;
  };
  // The lossy text serves the denial test, the format, the id and the shown path. The extension
  // filter and the metadata look-up take the path's own bytes, since a name with replacements
  // would not open the file.
  std::string text = document_types::utf8_lossy(path);
  if (is_denied_path(text)) return refuse(Refusal::Denied);
  if (!matches_extension_filter(path, extensions)) {
    const auto ext = extension_of(file_name(path));
    log_debug(kLogTarget, "📁 File rejected - extension '" +
                              std::string(ext && valid_utf8(*ext) ? *ext : "none") +
                              "' not in allowed list: " + list_text(extensions));
    return refuse(Refusal::Extension);
  }
  const document_types::DocumentFormat format = document_types::document_format_from_path(text);
  if (!images && format == document_types::DocumentFormat::Image) {
    log_debug(kLogTarget, "📁 File rejected - images are not included: " + text);
    return refuse(Refusal::Image);
  }
  // The reader given by the caller settles how the file is reached: index_single_file passes one
  // bound to the source's folder, while a one-file source passes none and is looked up by its
  // path.
  const Result<platform::FileMetadata> read =
      metadata ? (*metadata)() : platform::file_metadata(std::string(path));
  if (!read) {
    log_warn(kLogTarget, "📁 Failed to get metadata for " + text + ": " + read.error());
    return refuse(Refusal::Metadata);
  }
  const platform::FileMetadata& m = *read;
  // The cap itself is still admitted: with a cap of 64, a file of 64 bytes passes and one of 65 is
  // refused.
  if (m.size > cap) {
    log_debug(kLogTarget,
              "📁 File rejected - size " + std::to_string(m.size) + " > max " + std::to_string(cap));
    return refuse(Refusal::TooLarge);
  }
  // The entry keeps its time unsigned, where a negative second would wrap to a huge value. Second
  // 0 itself passes.
  if (m.mtime_seconds < 0) return refuse(Refusal::BeforeEpoch);

  IndexedFile file;
  // Filled only when the lossy text differs from the bytes. This comparison and the id must come
  // before `text` is moved into the entry below.
  if (text != path) file.raw_path = std::string(path);
  file.id = document_types::file_id_for_path(text);
  file.source_id = std::string(source_id);
  file.format = format;
  file.path = std::move(text);
  file.mtime = static_cast<std::uint64_t>(m.mtime_seconds);
  file.size = m.size;
  file.status = document_types::FileStatus::Pending;
  return file;
}

// Runs in stages: checks on the source, collecting, saving the entries, then updating the source's
// record. A failure in the checks returns before the index is touched.
Result<std::vector<IndexedFile>> scan_source(DocumentStorage& store, std::string_view source_id,
                                             std::size_t keep) {
  auto found = store.get_document_source(source_id);
  if (!found) return fail("Source not found");
  DocumentSource source = std::move(*found);

  const std::uint64_t cap = size_cap(source);
  log_info(kLogTarget, "📁 Scanning source " + source.id + " at path: " + source.path);
  log_info(kLogTarget, "📁 Extensions filter: " + list_text(source.include_extensions));
  log_info(kLogTarget, std::string("📁 Recursive: ") + (source.recursive ? "true" : "false"));
  log_info(kLogTarget, "📁 Max file size: " + std::to_string(cap) + " bytes");

  if (!platform::file_metadata(source.path)) return fail("Source path does not exist");
  // A source folder swapped for a link is not followed (nor emptied from the index as if gone).
  if (auto reached = platform::file_metadata_beneath(source.path, source.path); !reached)
    return fail("Source path cannot be read: " + reached.error());
  // Asked for the source as a whole. Otherwise each file would be refused on its own, and the
  // empty list would remove the source's entries from the index.
  if (is_denied_path(source.path)) return fail("Source path is denied by ingest policy");

  std::uint32_t scanned = 0, matched = 0, skipped_other = 0, skipped_size = 0;
  std::vector<IndexedFile> list;
  // A rescan finds about what the last one did: the list grows without moving its entries.
  list.reserve(store.count_source_files(source.id));
  if (source.source_type == document_types::SourceType::Folder) {
    WalkVisitor collect;
    collect.entry = [&](const WalkEntry& e) {
      // Directories are neither counted nor indexed, but must answer Continue so that the walk
      // goes on below them.
      if (e.kind() != EntryKind::File) return WalkStep::Continue;
      ++scanned;
      // Read only for a file the filters admit: a third of a user's files, often, are not.
      const MetadataRead metadata = [&e] { return e.metadata(); };
      Refusal why{};
      if (auto file = build_indexed_file(source.id, e.path(), source.include_extensions,
                                         source.include_images, cap, &why, &metadata)) {
        log_debug(kLogTarget, "📁 Matched file: " + file->path);
        list.push_back(std::move(*file));
        ++matched;
      } else if (why == Refusal::TooLarge) {
        ++skipped_size;
      } else {
        ++skipped_other;
      }
      return WalkStep::Continue;
    };
    collect.error = [](const std::string&, const std::string& error) {
      log_warn(kLogTarget, "📁 Error walking directory: " + error);
    };
    // Depth 1 reports the folder's direct children alone. With 8, "a/b/c/d/e/f/g/deep8.md" is
    // still reported, being the eighth level, and a file one folder deeper is not.
    platform::walk_directory(source.path, source.recursive ? kRecursiveDepth : 1,
                             filter_scan_entries(source.path, source.excluded_paths, collect));
  } else {
    scanned = 1;
    if (auto file = build_indexed_file(source.id, source.path, source.include_extensions,
                                       source.include_images, cap)) {
      list.push_back(std::move(*file));
      matched = 1;
    } else {
      skipped_other = 1;
    }
  }

  // The caller's part is copied before the list is handed over: a large folder's list is held
  // once, not twice.
  std::vector<IndexedFile> answer(
      list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(keep, list.size())));
  // The reconciling call gets nothing but the list, whose entries carry the source's id. An empty
  // list names no source, so the removal goes by the id.
  auto saved = list.empty() ? store.remove_source_files(source.id)
                            : store.reconcile_source_files(std::move(list));
  if (!saved) return fail(std::move(saved.error()));

  // Cleared only once the entries are saved, so a failed save leaves the source's stored flag as
  // it was.
  source.needs_rescan = false;
  source.updated_at = store.now_text();
  if (auto updated = store.update_document_source(source); !updated)
    return fail(std::move(updated.error()));

  log_info(kLogTarget, "📁 Scanned source " + source.id + ": scanned=" + std::to_string(scanned) +
                           ", matched=" + std::to_string(matched) +
                           ", skipped_ext_or_denied=" + std::to_string(skipped_other) +
                           ", skipped_size=" + std::to_string(skipped_size));
  platform::release_free_memory();
  return answer;
}

// Without a walk there is no pruning, so the user's exclusions are tested here on the file's path.
// Skipped directory names are not asked: a file under "node_modules" given to this method can be
// indexed.
Result<IndexedFile> index_single_file(DocumentStorage& store, std::string_view source_id,
                                      std::string_view path) {
  auto source = store.get_document_source(source_id);
  if (!source) return fail("Source not found");
  if (is_user_excluded_path(relative_to(path, source->path), source->excluded_paths))
    return fail("File is inside a user-excluded directory");
  // A link, the file's own or a folder's on its way, would let a watched folder hand in a file
  // from anywhere; scans never index through links.
  const MetadataRead beneath = [&] {
    return platform::file_metadata_beneath(source->path, std::string(path));
  };
  // No refusal is asked for, so a wrong extension, a file over the cap and a missing one give the
  // same error; the debug log tells some of them apart.
  std::optional<IndexedFile> file =
      build_indexed_file(source->id, path, source->include_extensions, source->include_images,
                         size_cap(*source), nullptr, &beneath);
  if (!file) return fail("File does not match ingest policy or could not be indexed");
  if (auto saved = store.upsert_indexed_file(*file); !saved) return fail(std::move(saved.error()));
  log_info(kLogTarget, "📁 Indexed new file: " + file->path);
  return std::move(*file);
}

}  // namespace tarvex::document_watcher
