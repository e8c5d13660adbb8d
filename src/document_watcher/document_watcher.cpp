// Watching the registered document sources for changes.
#include "document_watcher/document_watcher.hpp"

#include <memory>
#include <mutex>

#include "document_storage/document_storage.hpp"
#include "document_watcher/scan.hpp"
#include "framework/log.hpp"
#include "framework/runtime.hpp"

namespace tarvex::document_watcher {

namespace {

using document_storage::DocumentStorage;
using document_types::ChangeType;
using framework::log_error;
using framework::log_info;

// Shared by the watch callback, which adds changes, and the timer's look, which takes the due ones
// out. `mu` guards both fields, since the two can run on different threads. The map is keyed by
// file id, so it holds at most one change per file.
struct Pending {
  std::mutex mu;
  PendingChanges changes;
  // Set under `mu` when a batch is taken and cleared by the worker that handled it. Looks in
  // between return at once, so two batches never run side by side on the same Pending.
  bool handling = false;  // a batch of due changes is being handled on the workers
};

// One run of the watcher. `os` and `task` stay empty while there is nothing to watch. `pending` is
// shared because the callbacks hold it too and must not depend on the State's own lifetime.
struct State {
  std::unique_ptr<platform::FileWatcher> os;
  std::shared_ptr<Pending> pending = std::make_shared<Pending>();
  std::optional<framework::TimerHandle> task;
};

// Declared ahead because the destructor of Watcher needs it.
void stop_watching(State& state);

// The app's watcher, managed state from the first init on. Its watch callback and timer reach
// the app only weakly: the app owns them.
struct Watcher {
  std::mutex mu;
  std::unique_ptr<State> state;  // guarded by mu; none before a successful init
  ~Watcher() {
    if (state) stop_watching(*state);
  }
};

// Whether `path` is `base` or lies below it, by whole components: a file of "Docs2" never
// belongs to "Docs".
bool lies_in(std::string_view path, std::string_view base) {
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  // Past this check `path` is at least as long as `base`. The next line tests for equal length
  // before it reads the character after the base. With base "/a/Docs", the path "/a/Docs2/x" has
  // '2' there and is turned down, while "/a/Docs/x" has '/' and belongs. The base "/" keeps its
  // slash and so holds every absolute path.
  if (!path.starts_with(base)) return false;
  return path.size() == base.size() || base.back() == '/' || path[base.size()] == '/';
}

struct Mapped {
  std::string source_id;
  std::string file_id;
  bool excluded = false;  // in a folder its source leaves out
};

// The exclusions are matched against the path as seen from the source's folder, so the same file
// can be left out by one source and kept by another.
bool excluded_by(const document_types::DocumentSource& source, const std::string& text) {
  return !source.excluded_paths.empty() &&
         is_user_excluded_path(relative_to(text, source.path), source.excluded_paths);
}

// An indexed path keeps its entry's ids; else the first source (registry order) holding the
// path gets it with the id a scan would give it.
std::optional<Mapped> map_path(DocumentStorage& store, const std::string& text) {
  const auto sources = store.list_document_sources();
  const auto indexed = store.files_with_path(text);
  // Indexed entries come before containment because sources may be nested. If "/a" is registered
  // before "/a/b" and "/a/b/x.md" is indexed only under the second, this pass finds the second;
  // the containment pass alone would answer "/a" and lose the entry's ids.
  for (const auto& s : sources) {
    for (const auto& f : indexed) {
      if (f.source_id == s.id) return Mapped{f.source_id, f.id, excluded_by(s, text)};
    }
  }
  for (const auto& s : sources) {
    if (lies_in(text, s.path))
      return Mapped{s.id, document_types::file_id_for_path(text), excluded_by(s, text)};
  }
  return std::nullopt;
}

// A lost stretch of changes under a watched root: the sources there are scanned again.
void rescan_roots(const framework::AppHandle& app, const std::vector<std::string>& roots) {
  auto* store = document_storage::document_storage(app);
  if (!store) return;
  for (const auto& s : store->list_document_sources()) {
    if (!s.enabled) continue;
    for (const auto& root : roots) {
      // Either may contain the other: a lost root above the source covers all of it, and one
      // inside the source covers a part. Both lead to a scan of the whole source.
      if (!lies_in(s.path, root) && !lies_in(root, s.path)) continue;
      log_info(kLogTarget, "📁 File watcher lost changes; rescanning source " + s.id);
      // The handle keeps the app, and so its store, alive while the scan runs.
      app.runtime().spawn_blocking([app, store, id = s.id] {
        if (auto scanned = scan_source(*store, id, /*keep=*/0); !scanned)
          log_error(kLogTarget, "📁 Rescan of source " + id + " failed: " + scanned.error());
      });
      // One scan covers the source, however many of the lost roots touch it.
      break;
    }
  }
}

// Every mapped event is announced to the pages, but only the latest per file stays pending. Three
// saves of one file ten seconds apart give three announcements and, once it is quiet, one
// handling.
void handle_fs_event(const framework::AppHandle& app, Pending& pending,
                     const Result<platform::FsEvent>& event) {
  if (!event) {
    log_error(kLogTarget, "📁 File watcher error: " + event.error());
    return;
  }
  // Has to come before `classify`, which answers none for a rescan, so the lost changes would be
  // dropped without a word.
  if (event->kind == platform::FsChange::Rescan) {
    rescan_roots(app, event->paths);
    return;
  }
  const auto change = classify(event->kind);
  if (!change) return;
  for (const auto& raw : event->paths) {
    const std::string text = document_types::utf8_lossy(raw);
    auto* store = document_storage::document_storage(app);
    if (!store) continue;
    const auto mapped = map_path(*store, text);
    // What the source leaves out (the program's own files in the workspace among them) is no
    // change of the source: nothing is announced, nothing indexed.
    if (!mapped || mapped->excluded) continue;
    {
      // Replacing the entry restarts the file's quiet time and lets the newest kind of change win.
      // The lock ends before the event is emitted, so the timer's look does not wait for that.
      std::lock_guard lock(pending.mu);
      pending.changes[mapped->file_id] = PendingChange{app.runtime().time().steady_now(),
                                                       mapped->source_id,
                                                       mapped->file_id,
                                                       text,
                                                       raw,
                                                       *change};
    }
    (void)app.emit("document-file-changed",
                   document_types::to_json(document_types::FileChangeEvent{
                       mapped->source_id, mapped->file_id, text, *change}));
  }
}

std::string entries_text(const std::vector<document_types::IndexedFile>& files) {
  std::string out;
  for (const auto& f : files) out += (out.empty() ? "" : ", ") + f.id + ":" + f.path;
  return out;
}

// Removes the entry and then reads the source's list again, so the log shows what the index really
// holds and not just what the removal reported. A failed removal is logged and the check still
// runs.
void handle_deleted(const framework::AppHandle& app, const PendingChange& c) {
  log_info(kLogTarget, "🗑️ FILE_DELETE_START: path=" + c.path + " file_id=" + c.file_id +
                           " source_id=" + c.source_id);
  auto* store = document_storage::document_storage(app);
  if (!store) {
    log_error(kLogTarget, "🗑️ NO_STORAGE: Cannot delete file_id=" + c.file_id);
    return;
  }
  const auto before = store->list_source_files(c.source_id);
  log_info(kLogTarget, "🗑️ FILES_BEFORE_DELETE (count=" + std::to_string(before.size()) +
                           "): " + entries_text(before));
  if (auto removed = store->remove_indexed_file(c.file_id); !removed) {
    log_error(kLogTarget,
              "🗑️ FAILED_REMOVE_INDEX: file_id=" + c.file_id + " error=" + removed.error());
  } else {
    log_info(kLogTarget, "🗑️ REMOVED_FROM_INDEX: file_id=" + c.file_id);
  }
  const auto after = store->list_source_files(c.source_id);
  log_info(kLogTarget, "🗑️ FILES_AFTER_DELETE (count=" + std::to_string(after.size()) +
                           "): " + entries_text(after));
  const bool still = std::any_of(after.begin(), after.end(),
                                 [&](const auto& f) { return f.id.starts_with(c.file_id); });
  if (still) {
    log_error(kLogTarget,
              "🗑️ FILE_STILL_IN_INDEX: file_id=" + c.file_id + " - DELETION FAILED!");
  } else {
    log_info(kLogTarget, "🗑️ FILE_DELETE_SUCCESS: file_id=" + c.file_id);
  }
}

void handle_changes(const framework::AppHandle& app, const std::vector<PendingChange>& due) {
  auto* store = document_storage::document_storage(app);
  for (const auto& c : due) {
    switch (c.change_type) {
      case ChangeType::Created: {
        log_info(kLogTarget, "📁 New file detected, indexing: " + c.path);
        // A missing store is turned into a failed result of the same type, so both cases take the
        // one error path below.
        auto indexed = store ? index_single_file(*store, c.source_id, c.raw_path)
                             : Result<document_types::IndexedFile>(
                                   fail(std::string(document_storage::kNotInitialized)));
        if (!indexed) {
          log_error(kLogTarget, "📁 Failed to index new file: " + indexed.error());
          // Continues the loop over the changes, not just the switch: a file that could not be
          // indexed gets no refresh event, and the rest of the batch goes on.
          continue;
        }
        break;
      }
      case ChangeType::Modified:
        if (store) {
          // A failure here is only logged; the refresh event below still goes out.
          if (auto marked = store->set_file_status(c.file_id, document_types::FileStatus::Stale,
                                                   std::nullopt);
              !marked) {
            log_error(kLogTarget, "📁 Failed to update file status: " + marked.error());
          }
        }
        break;
      case ChangeType::Deleted:
        handle_deleted(app, c);
        break;
    }
    // The keys here are in snake case, while "document-file-changed" carries `sourceId`, `fileId`
    // and `changeType`. Pages that listen to both events depend on each spelling.
    const Json refresh = {{"source_id", c.source_id},
                          {"file_id", c.file_id},
                          {"path", c.path},
                          {"change_type", document_types::to_string(c.change_type)}};
    log_info(kLogTarget, "📁 Emitting document-ready-to-refresh for source: " + c.source_id);
    if (auto sent = app.emit("document-ready-to-refresh", refresh); !sent) {
      log_error(kLogTarget, "📁 Failed to emit document-ready-to-refresh: " + sent.error());
    } else {
      log_info(kLogTarget, "📁 Successfully emitted document-ready-to-refresh event");
    }
    log_info(kLogTarget, "📁 File ready for refresh: " + c.path);
  }
}

// Runs where the timer fires: mostly nothing is due, and the look wakes no other thread. Due
// changes are handled on the workers, one batch at a time; what falls due meanwhile waits for
// the next look.
void look_for_quiet_changes(const framework::AppHandle& app,
                            const std::shared_ptr<Pending>& pending) {
  std::vector<PendingChange> due;
  {
    std::lock_guard lock(pending->mu);
    if (pending->handling) return;
    // The keys are copies in a vector of their own, so entries can be erased from the map while
    // looping over them.
    for (const auto& key :
         collect_quiet_changes(pending->changes, app.runtime().time().steady_now())) {
      due.push_back(std::move(pending->changes.at(key)));
      pending->changes.erase(key);
    }
    if (due.empty()) return;
    // Set under the same lock that took the changes out, before the worker starts, so no later
    // look can slip in between.
    pending->handling = true;
  }
  app.runtime().spawn([app, pending, due = std::move(due)] {
    handle_changes(app, due);
    std::lock_guard lock(pending->mu);
    pending->handling = false;
  });
}

// Fills `state` only once the system watcher exists. Without sources it succeeds and leaves `os`
// and `task` empty, which counts as idle and not as a failure.
Result<> start_watching(const framework::AppHandle& app, State& state) {
  auto* store = document_storage::document_storage(app);
  if (!store) return fail(std::string(document_storage::kNotInitialized));
  const auto sources = store->list_document_sources();
  if (sources.empty()) {
    log_info(kLogTarget, "📁 No document sources to watch");
    return {};
  }
  auto watching = app.platform().file_watching();
  if (!watching) return fail("File watching is not available");
  const framework::WeakApp weak(app);
  auto os = watching->create([weak, pending = state.pending](const auto& event) {
    if (auto app = weak.lock()) handle_fs_event(*app, *pending, event);
  });
  if (!os) return fail(std::move(os.error()));
  for (const auto& s : sources) {
    if (!s.enabled) continue;
    // A missing folder or a failed watch costs only that source; the others are still watched and
    // the start succeeds. A skipped source is tried again at the next restart.
    if (!platform::file_metadata(s.path)) {
      framework::log_warn(kLogTarget, "📁 Source path does not exist: " + s.path);
      continue;
    }
    if (auto watched = (*os)->watch(s.path, s.recursive); !watched) {
      log_error(kLogTarget, "📁 Failed to watch source " + s.path + ": " + watched.error());
    } else {
      log_info(kLogTarget, "📁 Watching source: " + s.path +
                               " (recursive: " + (s.recursive ? "true" : "false") + ")");
    }
  }
  state.os = std::move(*os);
  state.task = app.runtime().every(
      kTickInterval,
      [weak, pending = state.pending] {
        if (auto app = weak.lock()) look_for_quiet_changes(*app, pending);
      },
      framework::MissedTicks::Skip, framework::RunsOn::Timer);
  log_info(kLogTarget, "📁 Document watcher started");
  return {};
}

// The system watcher goes first, as the source of new changes, then the timer, and the map is
// emptied last. A batch already handed to the workers is out of the map and still runs to its end.
// Calling this on an idle or stopped state does no harm, which restart and forget rely on.
void stop_watching(State& state) {
  state.os.reset();
  if (state.task) state.task->cancel();
  state.task.reset();
  std::lock_guard lock(state.pending->mu);
  state.pending->changes.clear();
}

}  // namespace

std::vector<std::string> collect_quiet_changes(const PendingChanges& pending, SteadyTime now) {
  std::vector<std::string> due;
  for (const auto& [key, change] : pending) {
    // The cast drops the fraction: 29.9 s counts as 29 and is not due, 30.0 s counts as 30 and is.
    // With a look every 5 s, a change is normally picked up 30 to 35 s after the file's last
    // event.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - change.time).count() > kQuietSeconds)
      due.push_back(key);
  }
  return due;
}

std::optional<ChangeType> classify(platform::FsChange kind) {
  switch (kind) {
    case platform::FsChange::Create:
      return ChangeType::Created;
    case platform::FsChange::Remove:
      return ChangeType::Deleted;
    case platform::FsChange::Modify:
    // A rename counts as a change of content, because editors often save by renaming a new copy
    // over the file.
    case platform::FsChange::ModifyName:
      return ChangeType::Modified;
    default:
      return std::nullopt;
  }
}

Result<> init_document_watcher(const framework::AppHandle& app) {
  auto state = std::make_unique<State>();
  // The new state is started before the old one is touched, so a failed init leaves a running
  // watcher as it was.
  if (auto started = start_watching(app, *state); !started) return started;
  auto* watcher = app.try_state<Watcher>();
  if (!watcher) {
    app.manage(std::make_shared<Watcher>());
    watcher = app.try_state<Watcher>();
  }
  std::lock_guard lock(watcher->mu);
  if (watcher->state) stop_watching(*watcher->state);
  watcher->state = std::move(state);
  log_info(kLogTarget, "📁 Document watcher initialized and started watching");
  return {};
}

Result<> restart_document_watcher(const framework::AppHandle& app) {
  auto* watcher = app.try_state<Watcher>();
  if (!watcher) return fail("Document watcher not initialized");
  std::lock_guard lock(watcher->mu);
  if (!watcher->state) return fail("Document watcher not initialized");
  // The same State and Pending are used again, so a batch still being handled keeps holding back
  // the next one. If the start then fails, the state stays in place without a system watcher, and
  // a later restart can try again.
  stop_watching(*watcher->state);
  log_info(kLogTarget, "📁 Document watcher stopped");
  if (auto started = start_watching(app, *watcher->state); !started) return started;
  log_info(kLogTarget, "📁 Document watcher restarted to include new sources");
  return {};
}

bool document_watcher_running(const framework::AppHandle& app) {
  auto* watcher = app.try_state<Watcher>();
  if (!watcher) return false;
  std::lock_guard lock(watcher->mu);
  // The state alone is not enough: it also exists while idle, after a failed restart and after the
  // sources were forgotten.
  return watcher->state && watcher->state->os;
}

Result<> forget_watched_sources(const framework::AppHandle& app) {
  auto* watcher = app.try_state<Watcher>();
  if (!watcher) return {};
  std::lock_guard lock(watcher->mu);
  // The state is emptied but kept, so a later restart still finds an initialized watcher and can
  // pick up new sources. Without any init there is nothing to forget, and that is a success.
  if (watcher->state) stop_watching(*watcher->state);
  return {};
}

}  // namespace tarvex::document_watcher
