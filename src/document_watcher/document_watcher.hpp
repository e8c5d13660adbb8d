// Watching the registered document sources for changes: each change is mapped to a source and a
// file id and announced at once, then handled after 30 s of quiet (indexed, marked stale or
// removed) and announced again so the pages refresh the file's text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.hpp"
#include "document_types/document_records.hpp"
#include "framework/app.hpp"
#include "platform/file_watch.hpp"

namespace tarvex::document_watcher {

inline constexpr auto kTickInterval = std::chrono::seconds(5);
// A change is due when more than this many whole seconds passed since the file's last event.
inline constexpr std::int64_t kQuietSeconds = 29;

struct PendingChange {
  SteadyTime time;
  std::string source_id;
  std::string file_id;
  std::string path;      // as text, invalid UTF-8 replaced
  std::string raw_path;  // the file system's bytes, to open the file by
  document_types::ChangeType change_type = document_types::ChangeType::Modified;
};
using PendingChanges = std::unordered_map<std::string, PendingChange>;

// The keys of the changes that are due at `now`.
std::vector<std::string> collect_quiet_changes(const PendingChanges& pending, SteadyTime now);

// The change kind a file-system event stands for; none for what is ignored (metadata, access).
std::optional<document_types::ChangeType> classify(platform::FsChange kind);

// Starts watching the registered sources (idle when there are none). Main thread at set-up,
// after the document store was set up; fails with "Document storage not initialized" before.
Result<> init_document_watcher(const framework::AppHandle& app);

// Stops watching, drops the pending changes and starts again on the sources registered now.
// "Document watcher not initialized" before a successful init. Any thread.
Result<> restart_document_watcher(const framework::AppHandle& app);

// Whether a system watcher is running (false before init, when idle and after a failed restart).
bool document_watcher_running(const framework::AppHandle& app);

// Drops the watched sources and pending changes held in memory, so that after the data reset
// emptied the document store no watch event brings the old sources back. Any thread.
Result<> forget_watched_sources(const framework::AppHandle& app);

}  // namespace tarvex::document_watcher
