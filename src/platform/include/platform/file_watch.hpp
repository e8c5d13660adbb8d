// Watching folders for changes to the files in them: one watcher delivers every change of the
// paths it watches, on a thread of its own, until it is dropped.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarvex::platform {

enum class FsChange : std::uint8_t {
  Create,
  Remove,
  Modify,          // the contents
  ModifyName,      // a rename: each path it names (old, new) in one event or two
  ModifyMetadata,  // attributes or times only
  Access,
  Other,
  // Changes were lost (the system's queue overflowed): the paths are the watched roots whose
  // state must be read again.
  Rescan,
};

struct FsEvent {
  FsChange kind = FsChange::Other;
  std::vector<std::string> paths;
};

// Called on the watcher's own thread, one event at a time; an error is the watcher's text. Must
// not drop the watcher that calls it.
using FsEventSink = std::function<void(const Result<FsEvent>& event)>;

// Dropping it stops all its watching; no event is delivered once the destructor returned.
class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  // Watches `path`: a recursive watch covers the folders below it, those made later included.
  // Errors: the system's text (missing path, no access, no more watches). Any thread.
  virtual Result<> watch(const std::filesystem::path& path, bool recursive) = 0;
};

class FileWatching {
 public:
  virtual ~FileWatching() = default;
  // Errors: the system's text when no watcher can be made. Any thread.
  virtual Result<std::unique_ptr<FileWatcher>> create(FsEventSink sink) = 0;
};

}  // namespace tarvex::platform

namespace tarvex::platform {

// This system's own file watching (inotify on Linux).
std::shared_ptr<FileWatching> make_system_file_watching();

}  // namespace tarvex::platform
