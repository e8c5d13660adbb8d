// The document store, managed state of the app: registered sources and indexed files, each list
// behind its own lock, read from `document_sources.json` and `document_index.json` once at
// start-up. The sources are written whole, atomically, after every change. The index changes one
// file at a time, often (a status per file ingested), so a change is appended to
// `document_index.journal` (flushed to disk at most a second later); the index file is written
// whole once the journal has grown to half its size, which spreads the cost of a rewrite over the
// changes that made it due. A start replays the journal.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "document_types/document_records.hpp"
#include "framework/app.hpp"

namespace tarvex::document_storage {

using document_types::DocumentSource;
using document_types::FileStatus;
using document_types::IndexedFile;

inline constexpr std::string_view kLogTarget = "tarvex_lib::document_storage";
inline constexpr std::string_view kNotInitialized = "Document storage not initialized";
inline constexpr std::string_view kSourcesFile = "document_sources.json";
inline constexpr std::string_view kIndexFile = "document_index.json";
inline constexpr std::string_view kIndexJournal = "document_index.journal";

// Every method is thread-safe and takes one list's lock at a time (the statistics take the file
// lock inside the source lock; nothing takes them the other way round). Saves hold their list's
// lock while they write, so a file always holds a state its list really had. Methods that save
// fail with the write's error text and then leave memory as it was: what a caller was told failed
// is not kept, and what it was told succeeded is on disk. Look-ups by id and path cost the same
// whatever the size of the index.
class DocumentStorage {
 public:
  // Reads both files of `documents_dir` (which must exist), refusing unreadable ones, and
  // drops the index entries whose files or source folders are gone. No app holds it yet.
  static Result<std::unique_ptr<DocumentStorage>> open(std::filesystem::path documents_dir,
                                                       std::shared_ptr<TimeSource> time);

  const std::filesystem::path& documents_dir() const { return dir_; }

  // Registry, in registration order.
  Result<> add_document_source(DocumentSource source);
  // Adds `source` unless a registered one is `same`; answers that one then, writing nothing.
  Result<std::optional<DocumentSource>> add_document_source_if_new(
      DocumentSource source, const std::function<bool(const DocumentSource&)>& same);
  std::optional<DocumentSource> get_document_source(std::string_view id) const;
  std::vector<DocumentSource> list_document_sources() const;
  std::vector<DocumentSource> list_category_sources(std::string_view category_id) const;
  // "Source not found", saving nothing, when no source has the id.
  Result<> update_document_source(const DocumentSource& source);
  // False, writing nothing, when no source had the id; else its files go too.
  Result<bool> remove_document_source(std::string_view id);

  // Index, in the order ids first entered it.
  std::vector<IndexedFile> list_source_files(std::string_view source_id) const;
  std::size_t count_source_files(std::string_view source_id) const;
  // At most `limit` of them from the `offset`-th on, and how many the source has.
  std::pair<std::vector<IndexedFile>, std::size_t> list_source_files_page(
      std::string_view source_id, std::size_t offset, std::size_t limit) const;
  std::vector<IndexedFile> list_category_files(std::string_view category_id) const;
  std::optional<IndexedFile> get_indexed_file(std::string_view id) const;
  // The entries whose path is exactly `path`, in index order.
  std::vector<IndexedFile> files_with_path(std::string_view path) const;
  // Makes one source's part of the index equal `files` (all of that source), keeping the parse
  // state of files whose path and modification time did not change.
  Result<> reconcile_source_files(std::vector<IndexedFile> files);
  Result<> upsert_indexed_file(IndexedFile file);
  Result<> remove_indexed_file(std::string_view id);
  Result<> remove_source_files(std::string_view source_id);
  // Stamps `lastParsedAt` with now; an unknown id changes nothing but still saves.
  Result<> set_file_status(std::string_view id, FileStatus status,
                           std::optional<std::string> content_hash);
  Result<> mark_source_files_pending(std::string_view source_id, FileStatus status);

  Json get_storage_stats() const;
  Result<> save_document_index();
  Result<> save_document_sources();
  void clear_legacy_document_caches() const;
  // Empties both lists in memory; the files are the data reset's to delete.
  Result<> reset();

  std::string now_text() const;

  explicit DocumentStorage(std::filesystem::path documents_dir, std::shared_ptr<TimeSource> time);
  ~DocumentStorage();

  // How many bytes of changes the journal holds now (for tests and benchmarks).
  std::uint64_t journal_bytes() const;

  class Index;

 private:
  // The index file whole from memory; the journal is emptied after it.
  Result<> save_index_locked();
  // Records `lines` (journal records) and then applies `apply`; nothing is applied when the
  // records cannot be written. May write the index whole afterwards.
  Result<> commit_locked(std::string lines, const std::function<void()>& apply);
  Result<> save_sources_locked(const std::vector<DocumentSource>& sources);
  Result<> replay_journal();
  void clean_up_missing();

  std::filesystem::path dir_;
  std::shared_ptr<TimeSource> time_;
  mutable std::mutex sources_mu_;
  std::vector<DocumentSource> sources_;
  mutable std::mutex files_mu_;
  std::unique_ptr<Index> files_;
  std::uint64_t journal_bytes_ = 0;     // files_mu_
  std::uint64_t index_file_bytes_ = 0;  // files_mu_: the size of the last whole write
  SteadyTime last_flush_{};             // files_mu_: of the journal to disk
};

// Loads the store from the data folder's `documents` and makes it managed state of the app. Main
// thread at set-up; a second call on one app keeps the first store. An unreadable store file fails
// it (logged with the file's path) and is left as it is.
Result<> initialize_document_storage(const framework::AppHandle& app);

// The app's store when set-up opened it; never creates it. Any thread.
DocumentStorage* document_storage(const framework::AppHandle& app);
// The store or "Document storage not initialized".
Result<DocumentStorage*> require_document_storage(const framework::AppHandle& app);

// Empties both lists in memory (the data reset deletes the files). Never fails.
Result<> reset_document_storage(DocumentStorage& storage);

}  // namespace tarvex::document_storage
