// A file opened for reading by position, with the path of what was really opened, so a caller can
// check the file it holds rather than a path that may change under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/result.hpp"

namespace tarvex::platform {

class ReadFile {
 public:
  enum class Failure { Missing, Refused };
  struct OpenError {
    Failure kind;
    std::string text;
  };

  // Opens `path` (links followed) without blocking on special files. Errors: Missing when nothing
  // is there, Refused for anything else (no access, no such folder to pass through).
  static std::expected<ReadFile, OpenError> open(const std::filesystem::path& path);

  ReadFile(ReadFile&&) noexcept;
  ReadFile& operator=(ReadFile&&) noexcept;
  ~ReadFile();

  // Canonical: the file the descriptor holds, however the path was reached.
  const std::filesystem::path& real_path() const { return real_path_; }
  bool regular() const { return regular_; }
  std::uint64_t size() const { return size_; }

  // Any thread, blocks on disk I/O. Fills `into` from `offset`; fewer bytes only at the end.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) const;

 private:
  ReadFile() = default;
  int fd_ = -1;
  std::filesystem::path real_path_;
  bool regular_ = false;
  std::uint64_t size_ = 0;
};

}  // namespace tarvex::platform
