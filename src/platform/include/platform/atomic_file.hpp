// Whole-file replacement that a crash or a full disk never leaves half done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.hpp"

namespace tarvex::platform {

// The step at which a replacement failed; callers that word their own errors pick by it.
enum class AtomicWriteStep { Create, Write, Sync, Rename };

struct AtomicWriteError {
  AtomicWriteStep step;
  std::error_code code;        // never empty
  std::filesystem::path temp;  // the temporary's name (already removed); empty for Create
  std::string text;            // "cannot write <path>: <reason>"
};

// Replaces `path` with exactly `bytes`: writes a uniquely named temporary file in the same folder
// (with the mode of the file it replaces, else 0600: what we save is the user's), flushes it to
// disk, renames it over `path`, then flushes the folder.
// On failure `path` keeps its old contents (or stays absent) and the temporary is removed.
// Any thread; blocks on disk I/O; concurrent calls for the same path each write whole, last wins.
std::expected<void, AtomicWriteError> replace_file(const std::filesystem::path& path,
                                                   std::span<const std::byte> bytes);

// The same with the error as its text alone.
Result<> write_file_atomically(const std::filesystem::path& path, std::span<const std::byte> bytes);
Result<> write_file_atomically(const std::filesystem::path& path,
                               std::span<const std::uint8_t> bytes);
Result<> write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace tarvex::platform
