// Opening a place beneath a folder without following a link in any component, the folder's own
// path included: openat2 with RESOLVE_NO_SYMLINKS (and RESOLVE_BENEATH below the folder) where
// the kernel has it, else a walk by descriptors with O_NOFOLLOW. What a user's folder holds may be
// changed by others while we read it; a link swapped in anywhere on the way is refused, never
// followed out of the folder.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarvex::platform::posix {

struct BeneathError {
  int code = 0;      // errno; ELOOP for a link on the way, EXDEV for a way out of the folder
  std::string text;  // why, without the path
};

// `path` split at `root`: the part below it, or none when `path` is not `root` and does not lie
// below it by whole components, or climbs with "..".
std::expected<std::string, BeneathError> part_below(std::string_view root, std::string_view path);

// A descriptor of `root` joined with `relative` (empty: `root` itself), opened with `flags` (the
// caller's O_* flags; O_CLOEXEC is added). `root` must be absolute. Blocks on the file system;
// any thread.
std::expected<int, BeneathError> open_beneath(const std::string& root, std::string_view relative,
                                              int flags);

// The walk by descriptors alone, which open_beneath falls back to on a kernel without openat2.
std::expected<int, BeneathError> open_beneath_by_walk(const std::string& root,
                                                      std::string_view relative, int flags);

// The same for `path`, which must be `root` or lie below it.
std::expected<int, BeneathError> open_path_beneath(const std::string& root, std::string_view path,
                                                   int flags);

}  // namespace tarvex::platform::posix
