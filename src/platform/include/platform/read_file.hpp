// A file opened for reading by position, with the path of what was really opened, so a caller can
// check the file it holds rather than a path that may change under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace tarvex::platform {

// A second name of an open file, removed when this is dropped.
class FileAlias {
 public:
  explicit FileAlias(std::filesystem::path path) : path_(std::move(path)) {}
  FileAlias(FileAlias&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  FileAlias& operator=(FileAlias&&) = delete;
  ~FileAlias();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ReadFile {
 public:
  enum class Failure { Missing, Refused };
  struct OpenError {
    Failure kind;
    std::string text;
  };
  struct OpenOptions {
    // False: a path whose last component is a symbolic link is refused, not followed.
    bool follow_links = true;
  };

  // Opens `path` without blocking on special files. Errors: Missing when nothing is there,
  // Refused for anything else (no access, no such folder to pass through, a refused link).
  static std::expected<ReadFile, OpenError> open(const std::filesystem::path& path,
                                                 OpenOptions options);
  static std::expected<ReadFile, OpenError> open(const std::filesystem::path& path) {
    return open(path, OpenOptions{});
  }
  // Opens `path`, which must be the folder `root` or lie below it, following a link in no
  // component of either: `root` is absolute and resolved (as a source's folder is kept), so a
  // folder on the way, or `root` itself, swapped for a link since is refused, never followed out.
  // Errors as `open`'s; a link on the way, a path outside `root` or ".." in it are Refused.
  static std::expected<ReadFile, OpenError> open_beneath(const std::filesystem::path& root,
                                                         const std::filesystem::path& path);

  // A new name in `folder` whose last component ends in `name` (its start cut, the extension
  // kept, where the whole would pass the system's longest name), by which this process and the
  // programs it starts open this very file while it stays open here, whatever its own path comes
  // to name meanwhile. Errors: the system's text.
  Result<FileAlias> alias_in(const std::filesystem::path& folder, std::string_view name) const;

  ReadFile(ReadFile&&) noexcept;
  ReadFile& operator=(ReadFile&&) noexcept;
  ~ReadFile();

  // Canonical: the file the descriptor holds, however the path was reached.
  const std::filesystem::path& real_path() const { return real_path_; }
  bool regular() const { return regular_; }
  std::uint64_t size() const { return size_; }
  // Whole seconds since 1970 UTC, rounded down; may be negative.
  std::int64_t mtime_seconds() const { return mtime_seconds_; }

  // Any thread, blocks on disk I/O. Fills `into` from `offset`; fewer bytes only at the end.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) const;

 private:
  ReadFile() = default;
  // Takes `fd` (closed on failure) and reads what it holds; `path` names it in errors.
  static std::expected<ReadFile, OpenError> adopt(int fd, const std::filesystem::path& path);
  int fd_ = -1;
  std::filesystem::path real_path_;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  std::int64_t mtime_seconds_ = 0;
};

}  // namespace tarvex::platform
