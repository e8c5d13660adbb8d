// File watching that tests drive: what they say changed reaches every live watcher watching a
// folder above it, on the test's own thread, so watching runs on virtual time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_watch.hpp"

namespace tarvex::platform::sim {

class SimFileWatching final : public FileWatching,
                              public std::enable_shared_from_this<SimFileWatching> {
 public:
  Result<std::unique_ptr<FileWatcher>> create(FsEventSink sink) override;

  // Delivers one event, as the system would, to the watchers that watch its first path.
  void change(FsChange kind, std::vector<std::string> paths);
  // Delivers a watcher error to every live watcher.
  void fail_all(const std::string& error);
  // What the live watchers watch, in the order they were asked: (path, recursive).
  std::vector<std::pair<std::string, bool>> watched() const;
  std::size_t live_watchers() const;
  // The next watch of this path fails with `error`.
  void refuse(std::string path, std::string error);

 private:
  class Watcher;
  friend class Watcher;
  mutable std::mutex mu_;
  std::vector<Watcher*> watchers_;
  std::vector<std::pair<std::string, std::string>> refusals_;
};

}  // namespace tarvex::platform::sim
