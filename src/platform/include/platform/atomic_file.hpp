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

// The same for `path` beneath the folder `root` (absolute, resolved), its folder reached with no
// link in any component and the file replaced within that very folder: a folder on the way
// swapped for a link is refused (Create, ELOOP), not written through. POSIX back-end.
std::expected<void, AtomicWriteError> replace_file_beneath(const std::filesystem::path& root,
                                                           const std::filesystem::path& path,
                                                           std::span<const std::byte> bytes);

// The same with the error as its text alone.
Result<> write_file_atomically(const std::filesystem::path& path, std::span<const std::byte> bytes);
Result<> write_file_atomically(const std::filesystem::path& path,
                               std::span<const std::uint8_t> bytes);
Result<> write_file_atomically(const std::filesystem::path& path, std::string_view text);

// Writes `bytes` to `path` whole, in place (not atomically), creating it private to the user
// (0600) and never through a link planted under the name. For files a peer of ours reads only
// after we said they are complete. Blocks on disk I/O. Error: "write <path>: <reason>".
Result<> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Adds `bytes` at the end of `path` (made, private to the user, when missing) in one write; once
// it returns, the bytes survive the end of this process however it ends. With `flush` they are
// also on disk (surviving a power cut) before it returns. A write that fails is cut off again, so
// the file never ends in part of `bytes`. Any thread; blocks on disk I/O; callers serialise
// appends to one file.
Result<> append_to_file(const std::filesystem::path& path, std::string_view bytes, bool flush);

}  // namespace tarvex::platform
