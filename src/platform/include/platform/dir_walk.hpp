// Walking a folder tree depth first without following links, and reading one file's metadata.
// A scan of a large tree is dominated by these calls, so the walk reads each folder once and
// gives metadata relative to the open folder rather than by full path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarvex::platform {

enum class EntryKind : std::uint8_t { File, Directory, Symlink, Other };

struct FileMetadata {
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;  // whole seconds since 1970 UTC, rounded down; may be negative
  bool is_regular = false;
  bool is_directory = false;
};

// Links followed. Errors: the system's text.
Result<FileMetadata> file_metadata(const std::filesystem::path& path);
// `path`, which must be `root` or lie below it, with a link followed in no component of either
// (`root` absolute and resolved). Errors: a link on the way, a path outside `root`, the system's.
Result<FileMetadata> file_metadata_beneath(const std::filesystem::path& root,
                                           const std::filesystem::path& path);
// Links not followed: whether `path` itself is a symbolic link.
bool is_symlink(const std::filesystem::path& path);

class WalkEntry {
 public:
  virtual ~WalkEntry() = default;
  virtual const std::string& path() const = 0;  // the root's text joined with "/" and names
  virtual std::string_view name() const = 0;    // the last component
  virtual int depth() const = 0;                // 0 for the root
  virtual EntryKind kind() const = 0;           // of the entry itself, links not followed
  // Links followed, like file_metadata(path()) but cheaper.
  virtual Result<FileMetadata> metadata() const = 0;
};

enum class WalkStep : std::uint8_t { Continue, Prune };

struct WalkVisitor {
  // For every entry, the root first; Prune on a directory skips what is below it.
  std::function<WalkStep(const WalkEntry&)> entry;
  // A folder that could not be listed (or a root that is missing): its path and the reason.
  std::function<void(const std::string& path, const std::string& error)> error;
};

// Reports `root` (depth 0; absolute, and reached with no link in any of its components: a folder
// on its way swapped for a link is an error, not followed) and, when it is a folder, everything
// below it down to `max_depth`, depth first, each folder's entries in the order the file system
// lists them and a folder before its contents. Links below the root are reported, never followed,
// so the walk cannot leave the tree or loop; a folder at `max_depth` is reported but not entered.
// Holds at most one open folder per level. Blocks on the file system; any thread.
void walk_directory(const std::filesystem::path& root, int max_depth, const WalkVisitor& visit);

}  // namespace tarvex::platform
