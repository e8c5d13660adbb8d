// An advisory lock on a file, held across processes, so two programs never write one file at once.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.hpp"

namespace tarvex::platform {

// Held until destroyed. Any thread.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Opens `path` (made private to the user when new, never through a link) and waits until this
// process holds its exclusive lock: a blocking call. Errors: "lock <path>: <the system's text>".
Result<std::unique_ptr<FileLock>> lock_file_exclusive(const std::filesystem::path& path);

}  // namespace tarvex::platform
