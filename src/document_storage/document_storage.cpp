// The process-wide document store: registered sources and indexed files.
#include "document_storage/document_storage.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "framework/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::document_storage {

namespace fs = std::filesystem;
using document_types::DocumentIndex;
using document_types::DocumentSourceRegistry;
using framework::log_error;
using framework::log_info;
using framework::log_warn;

namespace {

constexpr std::string_view kLegacyFiles[] = {"parsed_files.json", "document_cache.json"};

// Whether the path's metadata can be read (following links), as the clean-up asks.
bool path_exists(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(fs::path(path), ec);
  return !ec && status.type() != fs::file_type::not_found;
}

Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::string(std::strerror(errno)) + ": " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("cannot read " + path.string());
  return std::move(text).str();
}

// Rust's debug form of an optional path: Some("...") with quotes and backslashes escaped.
std::string debug_path(const std::optional<std::string>& path) {
  if (!path) return "None";
  std::string out = "Some(\"";
  for (char c : *path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

// A store file that fails strict reading: the error, and a line naming the file, which is left
// as it is so the user's sources and index can still be recovered from it.
template <class T, class Parse>
Result<std::optional<T>> load_file(const fs::path& path, Parse parse) {
  if (!path_exists(path.string())) return std::optional<T>{};
  auto text = read_whole(path);
  if (!text) {
    log_error(kLogTarget, "💾 " + path.string() + " could not be read (" + text.error() +
                              "); it is left as it is and documents stay off");
    return fail(std::move(text.error()));
  }
  auto parsed = parse(*text);
  if (!parsed) {
    log_error(kLogTarget, "💾 " + path.string() + " could not be read (" + parsed.error() +
                              "); it is left as it is and documents stay off until it is "
                              "repaired or removed");
    return fail(std::move(parsed.error()));
  }
  return std::optional<T>{std::move(*parsed)};
}

struct Slot {
  std::atomic<DocumentStorage*> current{nullptr};
  std::mutex mu;
  std::vector<std::unique_ptr<DocumentStorage>> owned;
};

Slot& slot() {
  static Slot* s = new Slot;  // lives until the process ends: pointers handed out stay valid
  return *s;
}

}  // namespace

DocumentStorage::DocumentStorage(fs::path documents_dir, std::shared_ptr<TimeSource> time)
    : dir_(std::move(documents_dir)), time_(std::move(time)) {}

std::string DocumentStorage::now_text() const {
  return rfc3339_utc(time_->system_now());
}

Result<std::unique_ptr<DocumentStorage>> DocumentStorage::open(fs::path documents_dir,
                                                               std::shared_ptr<TimeSource> time) {
  auto store = std::make_unique<DocumentStorage>(std::move(documents_dir), std::move(time));
  store->clear_legacy_document_caches();

  auto sources = load_file<DocumentSourceRegistry>(store->dir_ / kSourcesFile,
                                                   document_types::parse_document_source_registry);
  if (!sources) return fail(std::move(sources.error()));
  if (*sources) {
    store->sources_ = std::move((*sources)->sources);
    log_info(kLogTarget,
             "📄 Loaded " + std::to_string(store->sources_.size()) + " document sources");
  }
  auto index =
      load_file<DocumentIndex>(store->dir_ / kIndexFile, document_types::parse_document_index);
  if (!index) return fail(std::move(index.error()));
  if (*index) {
    store->files_ = std::move((*index)->files);
    log_info(kLogTarget, "📄 Loaded " + std::to_string(store->files_.size()) + " indexed files");
  }

  store->clean_up_missing();
  log_info(kLogTarget, "📄 Document storage initialized at " + store->dir_.string());
  return store;
}

void DocumentStorage::clean_up_missing() {
  std::size_t total = 0;
  for (const DocumentSource& source : list_document_sources()) {
    if (!path_exists(source.path)) {
      const std::size_t count = list_source_files(source.id).size();
      if (auto removed = remove_source_files(source.id); !removed) {
        log_error(kLogTarget, "📄 Failed to cleanup orphaned files: " + removed.error());
        return;
      }
      log_info(kLogTarget, "💾 CLEANUP: Source path doesn't exist, removed " +
                               std::to_string(count) + " files for source " + source.id);
      total += count;
      continue;
    }
    std::vector<std::string> missing;
    for (const IndexedFile& file : list_source_files(source.id)) {
      if (!path_exists(file.path)) missing.push_back(file.id);
    }
    for (const std::string& id : missing) {
      if (auto removed = remove_indexed_file(id); !removed) {
        log_error(kLogTarget,
                  "💾 CLEANUP: Failed to remove orphaned file " + id + ": " + removed.error());
      } else {
        ++total;
      }
    }
  }
  if (total == 0) {
    log_info(kLogTarget, "📄 Document storage initialized (no orphaned files)");
  } else {
    log_info(kLogTarget, "💾 CLEANUP: Removed " + std::to_string(total) + " orphaned files total");
    log_info(kLogTarget, "📄 Document storage initialized and cleaned up " + std::to_string(total) +
                             " orphaned files");
  }
}

// ---- Registry -----------------------------------------------------------------------------

Result<> DocumentStorage::add_document_source(DocumentSource source) {
  std::lock_guard lock(sources_mu_);
  sources_.push_back(std::move(source));
  return save_sources_locked();
}

std::optional<DocumentSource> DocumentStorage::get_document_source(std::string_view id) const {
  std::lock_guard lock(sources_mu_);
  for (const auto& s : sources_) {
    if (s.id == id) return s;
  }
  return std::nullopt;
}

std::vector<DocumentSource> DocumentStorage::list_document_sources() const {
  std::lock_guard lock(sources_mu_);
  return sources_;
}

std::vector<DocumentSource> DocumentStorage::list_category_sources(
    std::string_view category_id) const {
  std::lock_guard lock(sources_mu_);
  std::vector<DocumentSource> out;
  for (const auto& s : sources_) {
    if (s.category_id == category_id) out.push_back(s);
  }
  return out;
}

Result<> DocumentStorage::update_document_source(const DocumentSource& source) {
  {
    std::lock_guard lock(sources_mu_);
    auto it = std::find_if(sources_.begin(), sources_.end(),
                           [&](const DocumentSource& s) { return s.id == source.id; });
    if (it == sources_.end()) return fail("Source not found");
    *it = source;
  }
  std::lock_guard lock(sources_mu_);
  return save_sources_locked();
}

Result<bool> DocumentStorage::remove_document_source(std::string_view id) {
  {
    std::lock_guard lock(sources_mu_);
    if (std::erase_if(sources_, [&](const DocumentSource& s) { return s.id == id; }) == 0) {
      return false;
    }
  }
  if (auto files = remove_source_files(id); !files) return fail(std::move(files.error()));
  std::lock_guard lock(sources_mu_);
  if (auto saved = save_sources_locked(); !saved) return fail(std::move(saved.error()));
  return true;
}

// ---- Index --------------------------------------------------------------------------------

std::vector<IndexedFile> DocumentStorage::list_source_files(std::string_view source_id) const {
  std::lock_guard lock(files_mu_);
  std::vector<IndexedFile> out;
  for (const auto& f : files_) {
    if (f.source_id == source_id) out.push_back(f);
  }
  return out;
}

std::vector<IndexedFile> DocumentStorage::list_category_files(std::string_view category_id) const {
  std::unordered_set<std::string> ids;
  for (const auto& s : list_category_sources(category_id)) ids.insert(s.id);
  std::lock_guard lock(files_mu_);
  std::vector<IndexedFile> out;
  for (const auto& f : files_) {
    if (ids.contains(f.source_id)) out.push_back(f);
  }
  return out;
}

std::optional<IndexedFile> DocumentStorage::get_indexed_file(std::string_view id) const {
  std::lock_guard lock(files_mu_);
  for (const auto& f : files_) {
    if (f.id == id) return f;
  }
  return std::nullopt;
}

std::vector<IndexedFile> DocumentStorage::files_with_path(std::string_view path) const {
  std::lock_guard lock(files_mu_);
  std::vector<IndexedFile> out;
  for (const auto& f : files_) {
    if (f.path == path) out.push_back(f);
  }
  return out;
}

namespace {

// Merges `given` into the entry that has its id: the parse state of an unchanged file (same
// path and modification time) is kept, and "cached" with it.
void merge_into(IndexedFile& existing, IndexedFile given) {
  if (existing.mtime == given.mtime && existing.path == given.path) {
    given.last_parsed_at = std::move(existing.last_parsed_at);
    given.content_hash = std::move(existing.content_hash);
    if (existing.status == FileStatus::Cached) given.status = FileStatus::Cached;
  }
  existing = std::move(given);
}

// Where each id first occurs. The keys are copies: a merge replaces an entry's strings, so a view
// into `files` would dangle.
std::unordered_map<std::string, std::size_t> first_positions(
    const std::vector<IndexedFile>& files) {
  std::unordered_map<std::string, std::size_t> at;
  at.reserve(files.size() * 2);
  for (std::size_t i = 0; i < files.size(); ++i) at.emplace(files[i].id, i);
  return at;
}

}  // namespace

Result<> DocumentStorage::reconcile_source_files(std::vector<IndexedFile> given) {
  {
    std::lock_guard lock(files_mu_);
    if (!given.empty()) {
      const std::string source_id = given.front().source_id;
      std::unordered_set<std::string_view> kept;
      kept.reserve(given.size() * 2);
      for (const auto& f : given) kept.insert(f.id);
      std::size_t removed = 0;
      std::erase_if(files_, [&](const IndexedFile& f) {
        if (f.source_id != source_id || kept.contains(f.id)) return false;
        log_info(kLogTarget, "💾 Removing orphaned file from index: " + f.id + " (" + f.path + ")");
        ++removed;
        return true;
      });
      if (removed > 0) {
        log_info(kLogTarget, "💾 Removed " + std::to_string(removed) +
                                 " orphaned files from source " + source_id);
      }
      auto at = first_positions(files_);
      for (auto& f : given) {
        if (auto it = at.find(f.id); it != at.end()) {
          merge_into(files_[it->second], std::move(f));
        } else {
          files_.push_back(std::move(f));
          at.emplace(files_.back().id, files_.size() - 1);
        }
      }
    }
  }
  std::lock_guard lock(files_mu_);
  return save_index_locked();
}

Result<> DocumentStorage::upsert_indexed_file(IndexedFile file) {
  {
    std::lock_guard lock(files_mu_);
    auto it = std::find_if(files_.begin(), files_.end(),
                           [&](const IndexedFile& f) { return f.id == file.id; });
    if (it != files_.end()) {
      merge_into(*it, std::move(file));
    } else {
      files_.push_back(std::move(file));
    }
  }
  std::lock_guard lock(files_mu_);
  return save_index_locked();
}

Result<> DocumentStorage::remove_indexed_file(std::string_view id) {
  {
    std::lock_guard lock(files_mu_);
    const std::size_t before = files_.size();
    std::optional<std::string> first_path;
    std::erase_if(files_, [&](const IndexedFile& f) {
      if (f.id != id) return false;
      if (!first_path) first_path = f.path;
      return true;
    });
    log_info(kLogTarget,
             "💾 REMOVE_FILE: file_id=" + std::string(id) + " path=" + debug_path(first_path) +
                 " before=" + std::to_string(before) + " after=" + std::to_string(files_.size()));
  }
  std::lock_guard lock(files_mu_);
  return save_index_locked();
}

Result<> DocumentStorage::remove_source_files(std::string_view source_id) {
  {
    std::lock_guard lock(files_mu_);
    std::erase_if(files_, [&](const IndexedFile& f) { return f.source_id == source_id; });
  }
  std::lock_guard lock(files_mu_);
  return save_index_locked();
}

Result<> DocumentStorage::set_file_status(std::string_view id, FileStatus status,
                                          std::optional<std::string> content_hash) {
  const std::string now = now_text();
  {
    std::lock_guard lock(files_mu_);
    auto it = std::find_if(files_.begin(), files_.end(),
                           [&](const IndexedFile& f) { return f.id == id; });
    if (it != files_.end()) {
      it->status = status;
      it->last_parsed_at = now;
      if (content_hash) it->content_hash = std::move(content_hash);
    }
  }
  std::lock_guard lock(files_mu_);
  return save_index_locked();
}

Result<> DocumentStorage::mark_source_files_pending(std::string_view source_id, FileStatus status) {
  {
    std::lock_guard lock(files_mu_);
    for (auto& f : files_) {
      if (f.source_id == source_id) f.status = status;
    }
  }
  std::lock_guard lock(files_mu_);
  return save_index_locked();
}

// ---- Other --------------------------------------------------------------------------------

Json DocumentStorage::get_storage_stats() const {
  std::lock_guard sources(sources_mu_);
  std::lock_guard files(files_mu_);
  return Json{{"sources_count", sources_.size()},
              {"indexed_files_count", files_.size()},
              {"parsed_files_count", 0},
              {"total_tokens", 0},
              {"cached_documents_count", 0}};
}

Result<> DocumentStorage::save_document_index() {
  std::lock_guard lock(files_mu_);
  return save_index_locked();
}

Result<> DocumentStorage::save_document_sources() {
  std::lock_guard lock(sources_mu_);
  return save_sources_locked();
}

Result<> DocumentStorage::save_index_locked() {
  const fs::path path = dir_ / kIndexFile;
  // Through a temporary and a rename: a crash mid-save never leaves a torn index, which the
  // next start could not read.
  if (auto written = platform::write_file_atomically(path, document_types::to_pretty_json(files_));
      !written) {
    return written;
  }
  log_info(kLogTarget,
           "💾 INDEX_SAVED: " + std::to_string(files_.size()) + " files to " + path.string());
  return {};
}

Result<> DocumentStorage::save_sources_locked() {
  return platform::write_file_atomically(dir_ / kSourcesFile,
                                         document_types::to_pretty_json(sources_));
}

void DocumentStorage::clear_legacy_document_caches() const {
  for (std::string_view name : kLegacyFiles) {
    const fs::path path = dir_ / name;
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;
    if (fs::remove(path, ec)) {
      log_info(kLogTarget, "📄 Cleared legacy cache file: " + path.string());
    } else if (ec) {
      log_warn(kLogTarget,
               "📄 Failed to delete legacy cache " + path.string() + ": " + ec.message());
    }
  }
}

Result<> DocumentStorage::reset() {
  {
    std::lock_guard lock(sources_mu_);
    sources_.clear();
  }
  {
    std::lock_guard lock(files_mu_);
    files_.clear();
  }
  clear_legacy_document_caches();
  log_info(kLogTarget, "📄 DATA_RESET: In-memory document storage cleared");
  return {};
}

// ---- The process-wide slot ----------------------------------------------------------------

Result<> initialize_document_storage(const framework::AppHandle& app) {
  auto data_dir = app.platform().folders()->app_data_dir(app.context().identifier);
  if (!data_dir) return fail("Failed to get app data directory");
  const fs::path dir = *data_dir / "documents";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  auto store = DocumentStorage::open(dir, app.runtime().time_ptr());
  if (!store) return fail(std::move(store.error()));
  install_document_storage(std::move(*store));
  return {};
}

DocumentStorage* document_storage() {
  return slot().current.load(std::memory_order_acquire);
}

Result<DocumentStorage*> require_document_storage() {
  if (auto* store = document_storage()) return store;
  return fail(std::string(kNotInitialized));
}

void install_document_storage(std::unique_ptr<DocumentStorage> storage) {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  s.current.store(storage.get(), std::memory_order_release);
  s.owned.push_back(std::move(storage));
}

Result<> reset_document_storage(DocumentStorage& storage) {
  return storage.reset();
}

}  // namespace tarvex::document_storage
