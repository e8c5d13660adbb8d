// The document store: registered sources and indexed files.
#include "document_storage/document_storage.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "framework/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"
#include "platform/memory.hpp"

namespace tarvex::document_storage {

namespace fs = std::filesystem;
using document_types::DocumentIndex;
using document_types::DocumentSourceRegistry;
using framework::log_error;
using framework::log_info;
using framework::log_warn;

namespace {

constexpr std::string_view kLegacyFiles[] = {"parsed_files.json", "document_cache.json"};
// The journal is folded into the index file once it holds this much, or half the index's size.
constexpr std::uint64_t kMinJournalBytes = 256 * 1024;
// A record is safe from a kill once written; it is also flushed to disk when the last flush is
// older than this, so a power cut loses at most this much of a burst of changes (each of which
// the next ingest redoes: the file only falls back to "pending").
constexpr auto kJournalFlushEvery = std::chrono::seconds(1);

// Whether the path's metadata can be read (following links), as the clean-up asks.
bool path_exists(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(fs::path(path), ec);
  return !ec && status.type() != fs::file_type::not_found;
}

Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::string(std::strerror(errno)) + ": " + path.string());
  std::string text;
  std::error_code ec;
  if (const auto size = fs::file_size(path, ec); !ec) text.reserve(size);
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return fail("cannot read " + path.string());
  return text;
}

// Which of the files are gone. A large index spends its start waiting on the file system, one
// look at a time, so the looks are shared among a few threads.
std::vector<char> missing_of(std::span<const IndexedFile* const> files) {
  std::vector<char> missing(files.size());
  constexpr std::size_t kBatch = 1024;
  std::atomic<std::size_t> next{0};
  const auto look = [&] {
    for (std::size_t begin; (begin = next.fetch_add(kBatch)) < files.size();) {
      const std::size_t end = std::min(begin + kBatch, files.size());
      for (std::size_t i = begin; i < end; ++i) missing[i] = !path_exists(files[i]->reading_path());
    }
  };
  const std::size_t helpers =
      files.size() < 4 * kBatch
          ? 0
          : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8) - 1;
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(look);
  look();
  return missing;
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

// Temporaries of saves a kill interrupted between write and rename; nothing else uses the names.
void remove_leftover_temporaries(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (std::string_view file : {kSourcesFile, kIndexFile}) {
      if (name.size() > file.size() + 5 && name.starts_with(file) &&
          std::string_view(name).substr(file.size()).starts_with(".tmp-")) {
        std::error_code removed;
        if (fs::remove(it->path(), removed)) {
          log_info(kLogTarget,
                   "💾 Removed the leftover of an interrupted save: " + it->path().string());
        }
      }
    }
  }
}

// Journal records, one compact JSON object a line, each an absolute statement, so that replaying
// one that the index file already holds changes nothing.
std::string put_record(const IndexedFile& f) {
  return "{\"put\":" + document_types::to_compact_json(f) + "}\n";
}
std::string delete_record(std::string_view id) {
  return "{\"del\":" + Json(std::string(id)).dump() + "}\n";
}
std::string delete_source_record(std::string_view source_id) {
  return "{\"delSource\":" + Json(std::string(source_id)).dump() + "}\n";
}
std::string source_status_record(std::string_view source_id, FileStatus status) {
  return "{\"sourceStatus\":" +
         Json::array({std::string(source_id), std::string(document_types::to_string(status))})
             .dump() +
         "}\n";
}

}  // namespace

// Maps looked up by a view of a text, without a copy of it.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

using Slots = std::deque<std::optional<IndexedFile>>;

// The slots of the entries whose text (`id` or `path`) is a key, lowest first. One 32-bit cell a
// key in an open table, naming the key's first slot, whose own entry holds the text: a few bytes
// a file, where a node of a map with its key took several dozen. The rare key that several
// entries share (a hand-edited index may repeat one) keeps its list of slots beside the table.
class SlotTable {
 public:
  explicit SlotTable(std::string IndexedFile::*text) : text_(text) {}

  // The lowest slot of the key, when any entry has it.
  std::optional<std::size_t> first(std::string_view key, const Slots& slots) const {
    const std::size_t cell = find(key, slots);
    if (cell == kNone) return std::nullopt;
    return cells_[cell] - 1;
  }
  // Every slot of the key, lowest first.
  std::vector<std::size_t> all(std::string_view key, const Slots& slots) const {
    const std::size_t cell = find(key, slots);
    if (cell == kNone) return {};
    const std::size_t head = cells_[cell] - 1;
    if (auto more = more_.find(head); more != more_.end()) return more->second;
    return {head};
  }
  void reserve(std::size_t count, const Slots& slots) {
    if (2 * (live_ + count) > cells_.size()) rehash(2 * (live_ + count), slots);
  }
  // The entry at `slot` holds the key's text already.
  void add(std::size_t slot, const Slots& slots) {
    const std::string& key = (*slots[slot]).*text_;
    if (const std::size_t cell = find(key, slots); cell != kNone) {
      const std::size_t head = cells_[cell] - 1;
      auto more = more_.extract(head);
      std::vector<std::size_t> list = more ? std::move(more.mapped()) : std::vector{head};
      list.insert(std::ranges::lower_bound(list, slot), slot);
      cells_[cell] = static_cast<std::uint32_t>(list.front() + 1);
      more_.emplace(list.front(), std::move(list));
      return;
    }
    if (2 * (used_ + 1) > cells_.size()) rehash(2 * (live_ + 1), slots);
    std::size_t cell = home(key);
    while (cells_[cell] != kEmpty && cells_[cell] != kGone) cell = (cell + 1) & mask();
    if (cells_[cell] == kEmpty) ++used_;
    cells_[cell] = static_cast<std::uint32_t>(slot + 1);
    ++live_;
  }
  // The entry at `slot` still holds the key's text.
  void drop(std::size_t slot, const Slots& slots) {
    const std::size_t cell = find((*slots[slot]).*text_, slots);
    if (cell == kNone) return;
    const std::size_t head = cells_[cell] - 1;
    auto more = more_.extract(head);
    if (!more) {
      if (head != slot) return;
      cells_[cell] = kGone;
      --live_;
      return;
    }
    std::vector<std::size_t> list = std::move(more.mapped());
    if (auto at = std::ranges::lower_bound(list, slot); at != list.end() && *at == slot)
      list.erase(at);
    cells_[cell] = static_cast<std::uint32_t>(list.front() + 1);
    if (list.size() > 1) more_.emplace(list.front(), std::move(list));
  }
  void clear() { *this = SlotTable(text_); }

 private:
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kGone = 0xFFFFFFFF;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::size_t mask() const { return cells_.size() - 1; }
  std::size_t home(std::string_view key) const { return std::hash<std::string_view>{}(key)&mask(); }
  std::size_t find(std::string_view key, const Slots& slots) const {
    if (cells_.empty()) return kNone;
    for (std::size_t cell = home(key);; cell = (cell + 1) & mask()) {
      const std::uint32_t c = cells_[cell];
      if (c == kEmpty) return kNone;
      if (c != kGone && (*slots[c - 1]).*text_ == key) return cell;
    }
  }
  // At least `room` cells, a power of two; the tombstones of removed keys go.
  void rehash(std::size_t room, const Slots& slots) {
    std::vector<std::uint32_t> old = std::move(cells_);
    cells_.assign(std::bit_ceil(std::max<std::size_t>(room, 16)), kEmpty);
    used_ = live_;
    for (const std::uint32_t c : old) {
      if (c == kEmpty || c == kGone) continue;
      std::size_t cell = home((*slots[c - 1]).*text_);
      while (cells_[cell] != kEmpty) cell = (cell + 1) & mask();
      cells_[cell] = c;
    }
  }

  std::string IndexedFile::*text_;
  std::vector<std::uint32_t> cells_;  // a key's first slot + 1, kEmpty, or kGone
  std::size_t live_ = 0;              // keys held
  std::size_t used_ = 0;              // cells not empty: keys and tombstones
  std::unordered_map<std::size_t, std::vector<std::size_t>> more_;  // by first slot, when several
};

// The file list in index order with look-ups by id, path and source. A removed entry leaves a
// hole that is squeezed out once holes outnumber entries, so a removal costs no shifting. Each
// source's slots are a sorted list, so a page of them at any offset is found at once.
class DocumentStorage::Index {
 public:
  std::size_t size() const { return live_; }

  std::optional<std::size_t> first(std::string_view id) const { return by_id_.first(id, slots_); }
  const IndexedFile& at(std::size_t slot) const { return *slots_[slot]; }

  template <class F>
  void each(F f) const {
    for (const auto& s : slots_)
      if (s) f(*s);
  }
  template <class F>
  void each_of_source(std::string_view source_id, F f) const {
    auto it = by_source_.find(source_id);
    if (it == by_source_.end()) return;
    for (std::size_t slot : it->second) f(*slots_[slot]);
  }
  // The source's entries from the `offset`-th on, at most `limit` of them.
  template <class F>
  void page_of_source(std::string_view source_id, std::size_t offset, std::size_t limit,
                      F f) const {
    auto it = by_source_.find(source_id);
    if (it == by_source_.end() || offset >= it->second.size()) return;
    const std::size_t end = offset + std::min(limit, it->second.size() - offset);
    for (std::size_t i = offset; i < end; ++i) f(*slots_[it->second[i]]);
  }
  // Slots are positions in index order, holes included, valid until the next removal.
  std::size_t slot_count() const { return slots_.size(); }
  // The entry's slots, lowest first; empty for an id not indexed.
  std::vector<std::size_t> slots_of(std::string_view id) const { return by_id_.all(id, slots_); }
  template <class F>
  void each_slot_of_source(std::string_view source_id, F f) const {
    auto it = by_source_.find(source_id);
    if (it == by_source_.end()) return;
    for (std::size_t slot : it->second) f(slot, *slots_[slot]);
  }
  std::size_t count_of_source(std::string_view source_id) const {
    auto it = by_source_.find(source_id);
    return it == by_source_.end() ? 0 : it->second.size();
  }
  std::vector<IndexedFile> with_path(std::string_view path) const {
    std::vector<IndexedFile> out;
    for (std::size_t slot : by_path_.all(path, slots_)) out.push_back(*slots_[slot]);
    return out;
  }
  std::vector<const IndexedFile*> pointers() const {
    std::vector<const IndexedFile*> out;
    out.reserve(live_);
    each([&](const IndexedFile& f) { out.push_back(&f); });
    return out;
  }

  // The first entry with the file's id becomes the file; a new id goes to the end.
  void put(IndexedFile file) {
    if (auto slot = first(file.id)) {
      replace(*slot, std::move(file));
      return;
    }
    append(std::move(file));
  }
  // Room for `count` more entries in the look-ups, which then grow no more while they are added.
  void reserve(std::size_t count) {
    by_id_.reserve(count, slots_);
    by_path_.reserve(count, slots_);
  }
  // At the end, even when the id is there already (as a hand-edited file may have it).
  void append(IndexedFile file) {
    const std::size_t slot = slots_.size();
    slots_.push_back(std::move(file));
    link(*slots_.back(), slot);
    ++live_;
  }
  void replace(std::size_t slot, IndexedFile file) {
    const bool moves = slots_[slot]->source_id != file.source_id;
    unlink(*slots_[slot], slot, moves);
    slots_[slot] = std::move(file);
    link(*slots_[slot], slot, moves);
  }
  // Every entry with the id; the path of the first, when there was one.
  std::optional<std::string> erase_id(std::string_view id) {
    const auto slot = first(id);
    if (!slot) return std::nullopt;
    std::optional<std::string> first_path = slots_[*slot]->path;
    erase_ids({std::string(id)});
    return first_path;
  }
  // Every entry of each id, the sources' lists mended once for all of them.
  void erase_ids(const std::vector<std::string>& ids) {
    std::set<std::string> sources;
    for (const auto& id : ids) {
      for (std::size_t slot : slots_of(id)) {
        sources.insert(slots_[slot]->source_id);
        erase(slot);
      }
    }
    for (const auto& source : sources) drop_holes(source);
    squeeze();
  }
  void erase_source(std::string_view source_id) {
    auto it = by_source_.find(source_id);
    if (it == by_source_.end()) return;
    const std::vector<std::size_t> slots = std::move(it->second);
    by_source_.erase(it);
    for (std::size_t slot : slots) erase(slot);
    squeeze();
  }
  void set_source_status(std::string_view source_id, FileStatus status) {
    if (auto it = by_source_.find(source_id); it != by_source_.end())
      for (std::size_t slot : it->second) slots_[slot]->status = status;
  }
  void clear() { *this = Index{}; }

 private:
  // `f` is the entry stored at `slot`, whose texts the keys view.
  void link(const IndexedFile& f, std::size_t slot, bool to_source = true) {
    by_id_.add(slot, slots_);
    by_path_.add(slot, slots_);
    if (!to_source) return;
    auto& of_source = by_source_[f.source_id];
    of_source.insert(std::lower_bound(of_source.begin(), of_source.end(), slot), slot);
  }
  void unlink(const IndexedFile& f, std::size_t slot, bool from_source) {
    by_id_.drop(slot, slots_);
    by_path_.drop(slot, slots_);
    if (!from_source) return;
    if (auto it = by_source_.find(f.source_id); it != by_source_.end()) {
      auto at = std::lower_bound(it->second.begin(), it->second.end(), slot);
      if (at != it->second.end() && *at == slot) it->second.erase(at);
      if (it->second.empty()) by_source_.erase(it);
    }
  }
  // Leaves the slot's place in its source's list, which `drop_holes` mends: removing many of a
  // large source's files one by one would shift its list once for each.
  void erase(std::size_t slot) {
    unlink(*slots_[slot], slot, false);
    slots_[slot].reset();
    --live_;
  }
  void drop_holes(const std::string& source_id) {
    auto it = by_source_.find(source_id);
    if (it == by_source_.end()) return;
    std::erase_if(it->second, [&](std::size_t slot) { return !slots_[slot]; });
    if (it->second.empty()) by_source_.erase(it);
  }
  void squeeze() {
    const std::size_t holes = slots_.size() - live_;
    if (holes < 1024 || holes < live_) return;
    std::vector<std::optional<IndexedFile>> kept;
    kept.reserve(live_);
    for (auto& s : slots_)
      if (s) kept.push_back(std::move(s));
    slots_.clear();
    by_id_.clear();
    by_path_.clear();
    by_source_.clear();
    live_ = 0;
    for (auto& s : kept) append(std::move(*s));
  }

  Slots slots_;  // in index order; a removed entry leaves an empty one
  std::size_t live_ = 0;
  SlotTable by_id_{&IndexedFile::id};
  SlotTable by_path_{&IndexedFile::path};
  TextMap<std::vector<std::size_t>> by_source_;  // each sorted
};

DocumentStorage::DocumentStorage(fs::path documents_dir, std::shared_ptr<TimeSource> time)
    : dir_(std::move(documents_dir)), time_(std::move(time)), files_(std::make_unique<Index>()) {}

DocumentStorage::~DocumentStorage() = default;

std::string DocumentStorage::now_text() const {
  return rfc3339_utc(time_->system_now());
}

Result<std::unique_ptr<DocumentStorage>> DocumentStorage::open(fs::path documents_dir,
                                                               std::shared_ptr<TimeSource> time) {
  auto store = std::make_unique<DocumentStorage>(std::move(documents_dir), std::move(time));
  store->clear_legacy_document_caches();
  remove_leftover_temporaries(store->dir_);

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
    store->files_->reserve((*index)->files.size());
    for (auto& f : (*index)->files) store->files_->append(std::move(f));
    std::error_code ec;
    store->index_file_bytes_ = fs::file_size(store->dir_ / kIndexFile, ec);
  }
  if (auto replayed = store->replay_journal(); !replayed) return fail(std::move(replayed.error()));
  if (*index || store->journal_bytes_ > 0) {
    log_info(kLogTarget, "📄 Loaded " + std::to_string(store->files_->size()) + " indexed files");
  }

  store->clean_up_missing();
  // What the journal held is folded into the index file once, at start.
  if (store->journal_bytes_ > 0) {
    std::lock_guard lock(store->files_mu_);
    if (auto saved = store->save_index_locked(); !saved)
      log_warn(kLogTarget, "💾 The index stays in its journal for now: " + saved.error());
  }
  log_info(kLogTarget, "📄 Document storage initialized at " + store->dir_.string());
  return store;
}

Result<> DocumentStorage::replay_journal() {
  const fs::path path = dir_ / kIndexJournal;
  if (!path_exists(path.string())) return {};
  auto text = read_whole(path);
  if (!text) return fail(std::move(text.error()));
  journal_bytes_ = text->size();
  std::size_t line_no = 0, applied = 0;
  for (std::size_t at = 0; at < text->size();) {
    const auto end = text->find('\n', at);
    // A last line without its end was being written when the program stopped: it was never
    // acknowledged, and is dropped.
    if (end == std::string::npos) break;
    const std::string_view line(text->data() + at, end - at);
    at = end + 1;
    ++line_no;
    const Json record = Json::parse(line, nullptr, false);
    bool ok = record.is_object() && record.size() == 1;
    if (ok && record.contains("put")) {
      auto file = document_types::indexed_file_from_json(record["put"]);
      ok = file.has_value();
      if (ok) files_->put(std::move(*file));
    } else if (ok && record.contains("del") && record["del"].is_string()) {
      files_->erase_id(record["del"].get<std::string>());
    } else if (ok && record.contains("delSource") && record["delSource"].is_string()) {
      files_->erase_source(record["delSource"].get<std::string>());
    } else if (ok && record.contains("sourceStatus")) {
      const Json& v = record["sourceStatus"];
      ok = v.is_array() && v.size() == 2 && v[0].is_string() && v[1].is_string();
      std::optional<FileStatus> status;
      for (auto candidate :
           {FileStatus::Cached, FileStatus::Stale, FileStatus::Error, FileStatus::Pending})
        if (ok && document_types::to_string(candidate) == v[1].get<std::string>())
          status = candidate;
      ok = ok && status;
      if (ok) files_->set_source_status(v[0].get<std::string>(), *status);
    } else {
      ok = false;
    }
    if (!ok) {
      log_warn(kLogTarget,
               "💾 Skipped an unreadable line " + std::to_string(line_no) + " of " + path.string());
      continue;
    }
    ++applied;
  }
  if (applied > 0)
    log_info(kLogTarget,
             "💾 Replayed " + std::to_string(applied) + " index changes from " + path.string());
  return {};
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
    {
      // Held through the looks, which the entries' own texts name; at start nobody waits for it.
      std::lock_guard lock(files_mu_);
      std::vector<const IndexedFile*> files;
      files.reserve(files_->count_of_source(source.id));
      files_->each_of_source(source.id, [&](const IndexedFile& f) { files.push_back(&f); });
      const std::vector<char> gone = missing_of(files);
      for (std::size_t i = 0; i < files.size(); ++i)
        if (gone[i]) missing.push_back(files[i]->id);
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
// Each change is made on a copy that replaces the list once its file is saved.

Result<> DocumentStorage::add_document_source(DocumentSource source) {
  std::lock_guard lock(sources_mu_);
  auto next = sources_;
  next.push_back(std::move(source));
  if (auto saved = save_sources_locked(next); !saved) return saved;
  sources_ = std::move(next);
  return {};
}

Result<std::optional<DocumentSource>> DocumentStorage::add_document_source_if_new(
    DocumentSource source, const std::function<bool(const DocumentSource&)>& same) {
  std::lock_guard lock(sources_mu_);
  for (const auto& s : sources_)
    if (same(s)) return std::optional<DocumentSource>(s);
  auto next = sources_;
  next.push_back(std::move(source));
  if (auto saved = save_sources_locked(next); !saved) return fail(std::move(saved.error()));
  sources_ = std::move(next);
  return std::optional<DocumentSource>{};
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
  std::lock_guard lock(sources_mu_);
  auto next = sources_;
  auto it = std::find_if(next.begin(), next.end(),
                         [&](const DocumentSource& s) { return s.id == source.id; });
  if (it == next.end()) return fail("Source not found");
  *it = source;
  if (auto saved = save_sources_locked(next); !saved) return saved;
  sources_ = std::move(next);
  return {};
}

Result<bool> DocumentStorage::remove_document_source(std::string_view id) {
  {
    std::lock_guard lock(sources_mu_);
    if (std::none_of(sources_.begin(), sources_.end(),
                     [&](const DocumentSource& s) { return s.id == id; }))
      return false;
  }
  // The files go first: a source whose registry save then fails is still whole, only emptied,
  // and its next scan fills it again.
  if (auto files = remove_source_files(id); !files) return fail(std::move(files.error()));
  std::lock_guard lock(sources_mu_);
  auto next = sources_;
  std::erase_if(next, [&](const DocumentSource& s) { return s.id == id; });
  if (auto saved = save_sources_locked(next); !saved) return fail(std::move(saved.error()));
  sources_ = std::move(next);
  return true;
}

// ---- Index --------------------------------------------------------------------------------

std::vector<IndexedFile> DocumentStorage::list_source_files(std::string_view source_id) const {
  std::lock_guard lock(files_mu_);
  std::vector<IndexedFile> out;
  out.reserve(files_->count_of_source(source_id));
  files_->each_of_source(source_id, [&](const IndexedFile& f) { out.push_back(f); });
  return out;
}

std::size_t DocumentStorage::count_source_files(std::string_view source_id) const {
  std::lock_guard lock(files_mu_);
  return files_->count_of_source(source_id);
}

std::pair<std::vector<IndexedFile>, std::size_t> DocumentStorage::list_source_files_page(
    std::string_view source_id, std::size_t offset, std::size_t limit) const {
  std::lock_guard lock(files_mu_);
  const std::size_t total = files_->count_of_source(source_id);
  std::vector<IndexedFile> out;
  out.reserve(std::min(limit, total > offset ? total - offset : 0));
  files_->page_of_source(source_id, offset, limit, [&](const IndexedFile& f) { out.push_back(f); });
  return {std::move(out), total};
}

std::vector<IndexedFile> DocumentStorage::list_category_files(std::string_view category_id) const {
  std::vector<std::string> ids;
  for (const auto& s : list_category_sources(category_id)) ids.push_back(s.id);
  std::lock_guard lock(files_mu_);
  std::vector<IndexedFile> out;
  if (ids.size() == 1) {
    files_->each_of_source(ids.front(), [&](const IndexedFile& f) { out.push_back(f); });
    return out;
  }
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  files_->each([&](const IndexedFile& f) {
    if (wanted.contains(f.source_id)) out.push_back(f);
  });
  return out;
}

std::optional<IndexedFile> DocumentStorage::get_indexed_file(std::string_view id) const {
  std::lock_guard lock(files_mu_);
  if (auto slot = files_->first(id)) return files_->at(*slot);
  return std::nullopt;
}

std::vector<IndexedFile> DocumentStorage::files_with_path(std::string_view path) const {
  std::lock_guard lock(files_mu_);
  return files_->with_path(path);
}

namespace {

// `given` as it enters the index over `existing` (same id): the parse state of an unchanged file
// (same path and modification time) is kept, and "cached" with it.
IndexedFile merged(const IndexedFile& existing, IndexedFile given) {
  if (existing.mtime == given.mtime && existing.path == given.path) {
    given.last_parsed_at = existing.last_parsed_at;
    given.content_hash = existing.content_hash;
    if (existing.status == FileStatus::Cached) given.status = FileStatus::Cached;
  }
  return given;
}

}  // namespace

Result<> DocumentStorage::commit_locked(std::string lines, const std::function<void()>& apply) {
  if (!lines.empty()) {
    const SteadyTime now = time_->steady_now();
    const bool flush = now - last_flush_ >= kJournalFlushEvery;
    if (auto written = platform::append_to_file(dir_ / kIndexJournal, lines, flush); !written)
      return written;
    if (flush) last_flush_ = now;
    journal_bytes_ += lines.size();
  }
  apply();
  if (journal_bytes_ >= std::max(kMinJournalBytes, index_file_bytes_ / 2)) {
    // The change is safe in the journal already; a failed fold is tried again later.
    if (auto saved = save_index_locked(); !saved)
      log_warn(kLogTarget, "💾 The index stays in its journal for now: " + saved.error());
  }
  return {};
}

Result<> DocumentStorage::reconcile_source_files(std::vector<IndexedFile> given) {
  std::lock_guard lock(files_mu_);
  if (given.empty()) return {};
  const std::string source_id = given.front().source_id;
  // One look-up a file: which slots the scan found again, and the entry each file meets.
  std::vector<bool> found(files_->slot_count());
  std::vector<std::optional<std::size_t>> meets(given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    const auto slots = files_->slots_of(given[i].id);
    if (slots.empty()) continue;
    meets[i] = slots.front();
    for (std::size_t slot : slots) found[slot] = true;
  }
  std::vector<std::pair<std::string, std::string>> orphans;  // id, path
  files_->each_slot_of_source(source_id, [&](std::size_t slot, const IndexedFile& f) {
    if (!found[slot]) orphans.emplace_back(f.id, f.path);
  });
  // Only what changes is recorded: a rescan of an unchanged folder writes nothing.
  std::string lines;
  std::vector<IndexedFile> changes;
  for (const auto& [id, path] : orphans) lines += delete_record(id);
  for (std::size_t i = 0; i < given.size(); ++i) {
    IndexedFile& f = given[i];
    if (meets[i]) {
      const IndexedFile& existing = files_->at(*meets[i]);
      IndexedFile next = merged(existing, std::move(f));
      if (existing == next) continue;
      lines += put_record(next);
      changes.push_back(std::move(next));
    } else {
      lines += put_record(f);
      changes.push_back(std::move(f));
    }
  }
  found = {};
  meets = {};
  given = {};
  return commit_locked(std::move(lines), [&] {
    std::vector<std::string> ids;
    ids.reserve(orphans.size());
    for (const auto& [id, path] : orphans) {
      log_info(kLogTarget, "💾 Removing orphaned file from index: " + id + " (" + path + ")");
      ids.push_back(id);
    }
    files_->erase_ids(ids);
    if (!orphans.empty()) {
      log_info(kLogTarget, "💾 Removed " + std::to_string(orphans.size()) +
                               " orphaned files from source " + source_id);
    }
    for (auto& f : changes) files_->put(std::move(f));
  });
}

Result<> DocumentStorage::upsert_indexed_file(IndexedFile file) {
  std::lock_guard lock(files_mu_);
  const auto slot = files_->first(file.id);
  IndexedFile next = slot ? merged(files_->at(*slot), std::move(file)) : std::move(file);
  if (slot && files_->at(*slot) == next) return {};
  return commit_locked(put_record(next), [&] { files_->put(std::move(next)); });
}

Result<> DocumentStorage::remove_indexed_file(std::string_view id) {
  std::lock_guard lock(files_mu_);
  const std::size_t before = files_->size();
  std::optional<std::string> first_path;
  if (auto slot = files_->first(id)) first_path = files_->at(*slot).path;
  auto done =
      commit_locked(first_path ? delete_record(id) : std::string{}, [&] { files_->erase_id(id); });
  if (!done) return done;
  log_info(kLogTarget, "💾 REMOVE_FILE: file_id=" + std::string(id) +
                           " path=" + debug_path(first_path) + " before=" + std::to_string(before) +
                           " after=" + std::to_string(files_->size()));
  return {};
}

Result<> DocumentStorage::remove_source_files(std::string_view source_id) {
  std::lock_guard lock(files_mu_);
  if (files_->count_of_source(source_id) == 0) return {};
  return commit_locked(delete_source_record(source_id), [&] { files_->erase_source(source_id); });
}

Result<> DocumentStorage::set_file_status(std::string_view id, FileStatus status,
                                          std::optional<std::string> content_hash) {
  const std::string now = now_text();
  std::lock_guard lock(files_mu_);
  const auto slot = files_->first(id);
  if (!slot) return {};
  IndexedFile next = files_->at(*slot);
  next.status = status;
  next.last_parsed_at = now;
  if (content_hash) next.content_hash = std::move(content_hash);
  return commit_locked(put_record(next), [&] { files_->replace(*slot, std::move(next)); });
}

Result<> DocumentStorage::mark_source_files_pending(std::string_view source_id, FileStatus status) {
  std::lock_guard lock(files_mu_);
  if (files_->count_of_source(source_id) == 0) return {};
  return commit_locked(source_status_record(source_id, status),
                       [&] { files_->set_source_status(source_id, status); });
}

std::uint64_t DocumentStorage::journal_bytes() const {
  std::lock_guard lock(files_mu_);
  return journal_bytes_;
}

// ---- Other --------------------------------------------------------------------------------

Json DocumentStorage::get_storage_stats() const {
  std::lock_guard sources(sources_mu_);
  std::lock_guard files(files_mu_);
  return Json{{"sources_count", sources_.size()},
              {"indexed_files_count", files_->size()},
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
  return save_sources_locked(sources_);
}

Result<> DocumentStorage::save_index_locked() {
  const fs::path path = dir_ / kIndexFile;
  {
    // Through a temporary and a rename: a crash mid-save never leaves a torn index, which the
    // next start could not read.
    const std::string text = document_types::to_pretty_json(files_->pointers());
    if (auto written = platform::write_file_atomically(path, text); !written) return written;
    index_file_bytes_ = text.size();
  }
  // Emptied only after the rename: a kill in between replays records the index already holds,
  // which changes nothing.
  std::error_code ec;
  fs::remove(dir_ / kIndexJournal, ec);
  journal_bytes_ = 0;
  log_info(kLogTarget,
           "💾 INDEX_SAVED: " + std::to_string(files_->size()) + " files to " + path.string());
  platform::release_free_memory();
  return {};
}

Result<> DocumentStorage::save_sources_locked(const std::vector<DocumentSource>& sources) {
  return platform::write_file_atomically(dir_ / kSourcesFile,
                                         document_types::to_pretty_json(sources));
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
    files_->clear();
    journal_bytes_ = 0;
    index_file_bytes_ = 0;
  }
  clear_legacy_document_caches();
  log_info(kLogTarget, "📄 DATA_RESET: In-memory document storage cleared");
  return {};
}

// ---- The app's store ---------------------------------------------------------------------

Result<> initialize_document_storage(const framework::AppHandle& app) {
  if (document_storage(app)) return {};
  auto data_dir = app.platform().folders()->app_data_dir(app.context().identifier);
  if (!data_dir) return fail("Failed to get app data directory");
  const fs::path dir = *data_dir / "documents";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  auto store = DocumentStorage::open(dir, app.runtime().time_ptr());
  if (!store) return fail(std::move(store.error()));
  app.manage(std::shared_ptr<DocumentStorage>(std::move(*store)));
  return {};
}

DocumentStorage* document_storage(const framework::AppHandle& app) {
  return app.try_state<DocumentStorage>();
}

Result<DocumentStorage*> require_document_storage(const framework::AppHandle& app) {
  if (auto* store = document_storage(app)) return store;
  return fail(std::string(kNotInitialized));
}

Result<> reset_document_storage(DocumentStorage& storage) {
  return storage.reset();
}

}  // namespace tarvex::document_storage
