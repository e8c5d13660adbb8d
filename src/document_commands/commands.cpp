// The document source commands. They hold no state: each checks that the store is set up, calls
// the store, the scan or the watcher, and answers in JSON. Each runs as a task, but the scan and
// the folder preview, which walk folders on the blocking pool.
#include "document_commands/commands.hpp"

#include <algorithm>
#include <limits>

#include "document_commands/folder_preview.hpp"
#include "document_commands/page_path.hpp"
#include "document_commands/source_args.hpp"
#include "document_storage/document_storage.hpp"
#include "document_types/extraction_types.hpp"
#include "document_types/parse_results.hpp"
#include "document_watcher/document_watcher.hpp"
#include "document_watcher/scan.hpp"
#include "framework/log.hpp"
#include "framework/plugins/dialog.hpp"

namespace tarvex::document_commands {

namespace {

using document_storage::DocumentStorage;
using document_types::DocumentSource;
using document_types::FileStatus;
using document_types::IndexedFile;
using framework::Request;
using framework::Runs;

// The shared first step of the handlers that need the store. Without an app it answers the same
// not-initialized text itself; otherwise the lookup decides. The pointer is borrowed, not owned.
// Once this has succeeded, request.app is known to be set, and register_source and update_source
// rely on that when they dereference it without a check of their own.
Result<DocumentStorage*> store(const Request& request) {
  if (!request.app) return fail(std::string(document_storage::kNotInitialized));
  return document_storage::require_document_storage(*request.app);
}

template <class T>
Json json_list(const std::vector<T>& items) {
  // Starting from an explicit array makes an empty list answer as [], where a default Json value
  // would be null and break the array types declared for the pages.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(document_types::to_json(item));
  return out;
}

// Called after the set of sources has changed in the store. The callers treat a failure
// differently: register_source and remove_source log it and still report success, while
// update_source hands it to the page.
Result<> restart_watcher(const Request& request) {
  if (!request.app) return fail("Document watcher not initialized");
  return document_watcher::restart_document_watcher(*request.app);
}

// Builds the record a registration starts from: id, category, path and type come from the request,
// the rest are defaults that register_source then overrides field by field. The size cap is left
// unset here. `now` is passed in so that both timestamps hold the same text.
DocumentSource new_document_source(const document_types::RegisterSourceRequest& request,
                                   const std::string& now) {
  DocumentSource s;
  s.id = "source_" + document_types::random_uuid_v4();
  s.category_id = request.category_id;
  s.path = request.path;
  s.source_type = request.source_type;
  s.recursive = true;
  // The defaults are copied into the record, so a list given in the request replaces them as a
  // whole and is not merged with them.
  s.include_extensions.assign(document_watcher::kDefaultIncludeExtensions.begin(),
                              document_watcher::kDefaultIncludeExtensions.end());
  s.needs_rescan = true;
  s.include_images = false;
  s.enabled = true;
  // One minute, unless the request names its own interval.
  s.refresh_interval_ms = 60000;
  s.created_at = now;
  s.updated_at = now;
  return s;
}

// A cap above the hard ingest limit is stored as that limit: one file never costs more.
void clamp_size_cap(DocumentSource& source) {
  const std::uint64_t hard = document_types::ingest_limits().hard_max_bytes();
  // A source without a cap keeps having none, and a cap equal to the limit is left alone. With a
  // hard limit of 100, a cap of 150 becomes 100 and one of 80 stays 80.
  if (source.max_file_size_bytes && *source.max_file_size_bytes > hard)
    source.max_file_size_bytes = hard;
}

// The same place as `path`, however a stored source wrote it.
bool names_path(const DocumentSource& source, const std::filesystem::path& path) {
  // The plain comparison comes first because it settles the common case without resolving
  // anything: register_source stores the confined path as text, so a repeated registration matches
  // here.
  if (source.path == path.string()) return true;
  const auto resolved = framework::resolve_user_path(source.path);
  // A stored path that cannot be resolved counts as a different place, so it does not block a new
  // registration.
  return resolved && *resolved == path;
}

// Confines the path, builds the record, adds it unless the place is already registered, then
// restarts the watcher. The answer is the stored source, new or existing, so the page gets a
// usable id in both cases.
Result<Json> register_source(Request& request, RegisterRequestArg arg) {
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  auto& r = arg.value;
  auto confined = confine_page_path(*request.app, r.path);
  // A rejected path is reported as a bad "request" argument of this command, in the same form as
  // other argument errors, and nothing has been stored yet.
  if (!confined)
    return fail(framework::args::invalid_args("request", request.name, confined.error()));
  // From here on only the confined form is used. It must replace the page's text before the record
  // is built, since new_document_source copies r.path.
  r.path = confined->string();
  DocumentSource source = new_document_source(r, (*s)->now_text());
  // Each optional field overrides its default only when it was sent. Presence is what counts: an
  // explicit false, or an empty extension list, does replace the default.
  if (r.recursive) source.recursive = *r.recursive;
  if (r.include_extensions) source.include_extensions = *r.include_extensions;
  if (r.excluded_paths) source.excluded_paths = *r.excluded_paths;
  if (r.include_images) source.include_images = *r.include_images;
  if (r.refresh_interval_ms) source.refresh_interval_ms = *r.refresh_interval_ms;
  // Ignoring the size limit still means the hard ingest limit, not no limit. When the flag is
  // false or missing, the cap stays unset.
  if (r.ignore_size_limit.value_or(false))
    source.max_file_size_bytes = document_types::ingest_limits().hard_max_bytes();
  // One source per place: a second registration answers the first, so a folder is never
  // watched and ingested twice.
  auto added = (*s)->add_document_source_if_new(
      source, [&](const DocumentSource& existing) { return names_path(existing, *confined); });
  // Three outcomes are told apart here: an error from the store, an existing source for the same
  // place, or an empty optional, which means the new source was added.
  if (!added) return fail(std::move(added.error()));
  // The existing source is returned as it stands: the options of this second request are not
  // applied to it. Nothing changed, so the watcher is not restarted.
  if (*added) return document_types::to_json(**added);
  // The source is already stored at this point, so a watcher failure is only logged; answering an
  // error would tell the page that the registration had not happened.
  if (auto restarted = restart_watcher(request); !restarted) {
    framework::log_error(kLogTarget,
                         "📄 Failed to restart watcher after adding source: " + restarted.error());
  }
  return document_types::to_json(source);
}

// Replaces a stored source with the one the page sends. The path check, the timestamp, the rescan
// flag and the size clamp are all applied to the copy before it is written, so the store receives
// the adjusted values and not the page's raw ones.
Result<> update_source(Request& request, SourceArg arg) {
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  DocumentSource source = std::move(arg.value);
  // A page may send back a source with another path: the new one is held to the same rule as a
  // registration's.
  if (const auto stored = (*s)->get_document_source(source.id);
      stored && stored->path != source.path) {
    // Reached only when the stored path differs. An unchanged path is not checked again, so other
    // settings of a source can be edited without its path being resolved anew.
    auto confined = confine_page_path(*request.app, source.path);
    if (!confined)
      return fail(framework::args::invalid_args("source", request.name, confined.error()));
    source.path = confined->string();
  }
  // Whatever update time and rescan flag the page sent are overwritten. Every update asks for a
  // rescan, because changed extensions, exclusions or paths can change which files belong to the
  // source.
  source.updated_at = (*s)->now_text();
  source.needs_rescan = true;
  clamp_size_cap(source);
  // A failed write returns before the restart, leaving the running watcher as it was.
  if (auto updated = (*s)->update_document_source(source); !updated) return updated;
  // An error here reaches the page although the update itself is already stored; it does not mean
  // that the old settings are back.
  return restart_watcher(request);
}

Result<Json> remove_source(Request& request, std::string source_id) {
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  auto removed = (*s)->remove_document_source(source_id);
  if (!removed) return fail(std::move(removed.error()));
  // False means the store had nothing to remove. That is an answer, not an error, and the watcher
  // keeps running undisturbed.
  if (*removed) {
    if (auto restarted = restart_watcher(request); !restarted) {
      framework::log_error(
          kLogTarget, "📄 Failed to restart watcher after removing source: " + restarted.error());
    }
  }
  return Json(*removed);
}

Result<Json> get_source(Request& request, std::string source_id) {
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  auto source = (*s)->get_document_source(source_id);
  // An unknown id answers null, matching the or_null type in the command table; errors are kept
  // for a missing store.
  return source ? document_types::to_json(*source) : Json(nullptr);
}

Result<Json> list_sources(Request& request, std::optional<std::string> category_id) {
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  // The test is for presence, not content: without a category all sources are listed, while an
  // empty category id is still passed on as a filter.
  return json_list(category_id ? (*s)->list_category_sources(*category_id)
                               : (*s)->list_document_sources());
}

// The scan's answer is the list it built (every entry "pending"), or its first `limit` entries:
// the pages read the merged statuses with get_files_for_source and need none of it.
Result<Json> scan_source_command(Request& request, std::string source_id,
                                 std::optional<std::uint64_t> limit) {
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  // Without a limit the whole list is kept. A limit of 0 is a real value and asks for no entries
  // in the answer.
  const std::size_t keep = limit ? static_cast<std::size_t>(*limit) : document_watcher::kWholeList;
  auto scanned = document_watcher::scan_source(**s, source_id, keep);
  if (!scanned) return fail(std::move(scanned.error()));
  return json_list(*scanned);
}

// A page of the source's files (all of them without `limit`), so that a large source never
// crosses to the page in one answer.
Result<Json> get_files_for_source(Request& request, std::string source_id,
                                  std::optional<std::uint64_t> offset,
                                  std::optional<std::uint64_t> limit) {
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  // The unpaged call is used only when both values are missing. With just one given, the other is
  // filled in below: offset becomes 0, limit the largest 64-bit value.
  if (!offset && !limit) return json_list((*s)->list_source_files(source_id));
  // Offset 200 with limit 50 asks the store for at most 50 files, starting after the first 200.
  // The store returns a pair, of which only the files are sent on; a page notices the end by
  // getting fewer files than it asked for.
  return json_list(
      (*s)->list_source_files_page(
              source_id, static_cast<std::size_t>(offset.value_or(0)),
              static_cast<std::size_t>(limit.value_or(std::numeric_limits<std::uint64_t>::max())))
          .first);
}

// Sets one file to Cached, the counterpart of mark_file_ingest_pending, which puts it back to
// Pending. Both only change the recorded status; neither reads or ingests the file.
Result<> mark_file_ingested(Request& request, std::string file_id) {
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  return (*s)->set_file_status(file_id, FileStatus::Cached, std::nullopt);
}

Result<> mark_file_ingest_pending(Request& request, std::string file_id) {
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  return (*s)->set_file_status(file_id, FileStatus::Pending, std::nullopt);
}

Result<> mark_source_files_ingest_pending(Request& request, std::string source_id) {
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  // One store call covers the whole source, so the page need not send a command for each file.
  return (*s)->mark_source_files_pending(source_id, FileStatus::Pending);
}

// The category's files, the most recently parsed first, never parsed last; ties keep index order.
std::vector<IndexedFile> category_files_by_parse_time(DocumentStorage& store,
                                                      const std::string& category_id) {
  auto files = store.list_category_files(category_id);
  // The sort has to be stable: files with equal or missing parse times compare as equivalent, and
  // only stability keeps them in index order.
  std::stable_sort(files.begin(), files.end(), [](const IndexedFile& a, const IndexedFile& b) {
    // Handles missing times before the comparison below dereferences them. A parsed file goes
    // before an unparsed one; two unparsed files give false both ways, which keeps the ordering
    // consistent as the sort requires.
    if (!a.last_parsed_at || !b.last_parsed_at) return a.last_parsed_at && !b.last_parsed_at;
    // The times are compared as text, so newest first holds only while they share one format whose
    // text order is also time order, such as year, month, day, then time.
    return *a.last_parsed_at > *b.last_parsed_at;
  });
  return files;
}

// Takes what follows the last slash: "docs/a.txt" gives "a.txt", and a path without a slash is
// used whole. A path ending in a slash leaves nothing, so the file's id stands in and the page has
// a name to show.
std::string filename_of(const IndexedFile& file) {
  const auto cut = file.path.find_last_of('/');
  std::string name = cut == std::string::npos ? file.path : file.path.substr(cut + 1);
  return name.empty() ? file.id : name;
}

Result<framework::WrittenJson> get_cached_docs_for_category(Request& request,
                                                            std::string category_id,
                                                            std::uint64_t token_budget) {
  (void)token_budget;  // required by the pages' contract; the answer does not depend on it
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  const auto files = category_files_by_parse_time(**s, category_id);
  framework::log_info(kLogTarget, "📄 get_cached_docs: " + std::to_string(files.size()) +
                                      " indexed files for category " + category_id +
                                      " (metadata only)");
  // Written in the records' own key order, which a JSON value would sort.
  std::string out = "{\"documents\":[";
  // The comma is written before every entry but the first, so no files gives a valid empty array.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    if (i) out += ',';
    // Only identity and location are filled in: token and chunk counts are 0, and content and its
    // type are absent.
    out += document_types::to_compact_json(document_types::CachedDocument{
        f.id, filename_of(f), f.path, 0, 0, std::nullopt, std::nullopt});
  }
  // The total is a flat 50 for each file, not a sum over the entries, whose own counts are 0:
  // three files give 150. All files are counted as metadata only, none as having content.
  out += "],\"total_tokens\":" + std::to_string(50 * files.size()) +
         ",\"files_with_content\":0,\"files_metadata_only\":" + std::to_string(files.size()) + "}";
  return framework::WrittenJson::of(std::move(out));
}

// The metadata form of the extraction record of a file nothing was extracted from: no text, no
// chunks, zero totals, no page count.
std::string unparsed_metadata_form(const IndexedFile& f) {
  // Fields not assigned below keep the record's defaults, which is what produces the zero totals
  // and the missing page count.
  document_types::ParsedFile record;
  record.file_id = f.id;
  record.file_path = f.path;
  record.file_size = f.size;
  record.modified_time = f.mtime;
  // The creation time is taken from the last parse; a file not parsed yet gets an empty string,
  // since the declared type does not allow null here.
  record.created_at = f.last_parsed_at.value_or("");
  return document_types::to_metadata_json(record).dump();
}

Result<framework::WrittenJson> get_cached_docs_metadata_for_category(Request& request,
                                                                     std::string category_id,
                                                                     std::uint64_t token_budget) {
  (void)token_budget;
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  document_types::CachedDocumentsMetadata metadata;
  // Uses the same ordering helper as get_cached_docs_for_category, so both answers list a
  // category's files in the same order. Each entry is added as already written JSON text.
  for (const auto& f : category_files_by_parse_time(**s, category_id))
    metadata.documents.push_back(unparsed_metadata_form(f));
  return framework::WrittenJson::of(document_types::to_compact_json(metadata));
}

// Needs no store, so it works before the document storage is set up. It walks folders, which is
// why the command table runs it on the blocking pool.
Result<Json> preview_folder_formats(Request&, PagePath confined) {
  auto preview = preview_folder(confined.text);
  if (!preview) return fail(std::move(preview.error()));
  return to_json(*preview);
}

Result<Json> get_document_stats(Request& request) {
  auto s = store(request);
  if (!s) return fail(std::move(s.error()));
  return (*s)->get_storage_stats();
}

// Only logs and succeeds; it starts nothing. The watcher is restarted by the commands that
// register, update or remove a source.
Result<> watch_sources(Request&) {
  framework::log_info(kLogTarget, "📄 Document source watching enabled");
  return {};
}

// The answers' types, as the records' `to_json` and the handlers below write them.
constexpr std::string_view kSource =
    "{ id: string; categoryId: string; path: string; sourceType: \"file\" | \"folder\"; recursive: "
    "boolean; includeExtensions: string[]; excludedPaths: string[]; needsRescan: boolean; "
    "includeImages: boolean; enabled: boolean; refreshIntervalMs: number; createdAt: string; "
    "updatedAt: string; maxFileSizeBytes?: number }";
// Missing values are written as null here, unlike maxFileSizeBytes in the source type, which is
// left out altogether. A new format or status in the records has to be added to these unions as
// well.
constexpr std::string_view kIndexedFile =
    "{ id: string; sourceId: string; path: string; format: \"txt\" | \"md\" | \"json\" | \"yaml\" "
    "| \"xml\" | \"csv\" | \"pdf\" | \"docx\" | \"xlsx\" | \"image\" | \"unknown\"; mtime: number; "
    "size: number; lastParsedAt: string | null; status: \"cached\" | \"stale\" | \"error\" | "
    "\"pending\"; contentHash: string | null }";
// The keys use snake case, unlike those of sources and files, and must match the text that
// get_cached_docs_for_category writes by hand.
constexpr std::string_view kCachedDocs =
    "{ documents: { file_id: string; filename: string; path: string; total_tokens: number; "
    "chunk_count: number; content: string | null; content_type: string | null }[]; total_tokens: "
    "number; files_with_content: number; files_metadata_only: number }";
constexpr std::string_view kCachedDocsMetadata =
    "{ documents: { file_id: string; file_path: string; total_characters: number; "
    "estimated_tokens: number; chunk_size: number; chunk_ranges: { index: number; start_char: "
    "number; end_char: number; estimated_tokens: number; page_number?: number }[]; chunk_count: "
    "number; page_count?: number; file_size: number; modified_time: number; created_at: string "
    "}[]; total_tokens: number }";
// The folders form one flat list in which depth gives the nesting, so a page can draw the tree
// without recursive types.
constexpr std::string_view kFolderPreview =
    "{ path: string; isFile: boolean; formats: { ext: string; count: number; bytes: number }[]; "
    "oversizedSoft: number; oversizedHard: number; totalFiles: number; totalBytes: number; "
    "folders: { path: string; name: string; depth: number; formats: { ext: string; count: number; "
    "bytes: number }[]; totalFiles: number; totalBytes: number }[] }";
constexpr std::string_view kStats =
    "{ sources_count: number; indexed_files_count: number; parsed_files_count: number; "
    "total_tokens: number; cached_documents_count: number }";

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    framework::command<&get_cached_docs_for_category>         ("get_cached_docs_for_category",          Runs::Task, {"categoryId", "tokenBudget"}, kCachedDocs),
    framework::command<&get_cached_docs_metadata_for_category>("get_cached_docs_metadata_for_category", Runs::Task, {"categoryId", "tokenBudget"}, kCachedDocsMetadata),
    framework::command<&get_document_stats>                   ("get_document_stats",                    Runs::Task, {},                            kStats),
    framework::command<&get_files_for_source>                 ("get_files_for_source",                  Runs::Task, {"sourceId", "offset", "limit"}, framework::list_of<kIndexedFile>),
    framework::command<&get_source>                           ("get_source",                            Runs::Task, {"sourceId"},                  framework::or_null<kSource>),
    framework::command<&list_sources>                         ("list_sources",                          Runs::Task, {"categoryId"},                framework::list_of<kSource>),
    framework::command<&mark_file_ingest_pending>             ("mark_file_ingest_pending",              Runs::Task, {"fileId"}),
    framework::command<&mark_file_ingested>                   ("mark_file_ingested",                    Runs::Task, {"fileId"}),
    framework::command<&mark_source_files_ingest_pending>     ("mark_source_files_ingest_pending",      Runs::Task, {"sourceId"}),
    framework::command<&preview_folder_formats>               ("preview_folder_formats",                Runs::Blocking, {"path"},                  kFolderPreview).failing_as("Folder preview task failed"),
    framework::command<&register_source>                      ("register_source",                       Runs::Task, {"request"},                   kSource),
    framework::command<&remove_source>                        ("remove_source",                         Runs::Task, {"sourceId"},                  "boolean"),
    framework::command<&scan_source_command>                  ("scan_source_command",                   Runs::Blocking, {"sourceId", "limit"},     framework::list_of<kIndexedFile>).failing_as("Source scan task failed"),
    framework::command<&update_source>                        ("update_source",                         Runs::Task, {"source"}),
    framework::command<&watch_sources>                        ("watch_sources",                         Runs::Task),
};
// clang-format on

}  // namespace

// The span refers to a constant array with static lifetime, so it stays valid for the whole run.
// In each entry the argument names follow the order of the handler's parameters after the request;
// reordering one side without the other would bind values to the wrong parameters.
std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::document_commands
