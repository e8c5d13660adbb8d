// Whole-file replacement on POSIX: O_EXCL temporary beside the target, fsync, rename, fsync folder.
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/posix/beneath.hpp"

namespace tarvex::platform {

namespace fs = std::filesystem;

namespace {

// A zero would read as success in an error_code, so it is reported as EIO.
std::error_code os_error(int err) {
  return {err ? err : EIO, std::generic_category()};
}

std::unexpected<AtomicWriteError> failure(const fs::path& path, AtomicWriteStep step, int err,
                                          fs::path temp = {}) {
  const std::error_code code = os_error(err);
  return std::unexpected(AtomicWriteError{step, code, std::move(temp),
                                          "cannot write " + path.string() + ": " + code.message()});
}

// Unique per call even across threads and processes; O_EXCL settles the rare clash.
fs::path temp_name(const fs::path& path) {
  // One generator per thread, so drawing a name needs no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(rng()));
  fs::path temp = path;
  // Appends to the last component instead of adding one: "a/b.json" becomes "a/b.json.tmp-" and 16
  // hex digits. The temporary thus shares the target's folder, and the rename stays within one
  // file system.
  temp += suffix;
  return temp;
}

// Loops because write may take only part of the bytes; a call interrupted by a signal is repeated.
// On failure `err` holds the reason and an unknown part may already be in the file.
bool write_all(int fd, std::span<const std::byte> bytes, int& err) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// A rename is only durable once its folder is flushed; a folder that cannot be opened or
// flushed (some file systems refuse) does not undo a write that already took effect.
void sync_folder(const fs::path& path) {
  fs::path folder = path.parent_path();
  // A bare file name has an empty parent, which means the current folder.
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

// Until the rename the old file is untouched, so each earlier failure only has to close and unlink
// the temporary. After the rename nothing is reported as an error, since the new content is
// already in place.
std::expected<void, AtomicWriteError> replace_file(const fs::path& path,
                                                   std::span<const std::byte> bytes) {
  // A replaced file keeps its mode; a new one holds the user's data and is theirs alone.
  struct stat old {};
  const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
  const mode_t mode = replacing ? (old.st_mode & 07777) : 0600;
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temp_name(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only a name clash is worth another draw; any other error would come back each time.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failure(path, AtomicWriteStep::Create, errno);

  int err = 0;
  // The mode given to open is filtered by the umask, so the old mode is set explicitly, while the
  // file is still empty.
  if (mode != 0600 && ::fchmod(fd, mode) != 0) {
    err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return failure(path, AtomicWriteStep::Create, err, temp);
  }
  if (!write_all(fd, bytes, err)) {
    ::close(fd);
    ::unlink(temp.c_str());
    return failure(path, AtomicWriteStep::Write, err, temp);
  }
  // Must come before the rename: otherwise a crash could leave the target's name on a file whose
  // data never reached the disk.
  if (::fsync(fd) != 0) {
    // Saved at once, as close and unlink may overwrite errno.
    err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return failure(path, AtomicWriteStep::Sync, err, temp);
  }
  // An interrupted close is accepted because the data was already flushed above.
  if (::close(fd) != 0 && errno != EINTR) {
    err = errno;
    ::unlink(temp.c_str());
    return failure(path, AtomicWriteStep::Sync, err, temp);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return failure(path, AtomicWriteStep::Rename, err, temp);
  }
  sync_folder(path);
  return {};
}

Result<> append_to_file(const fs::path& path, std::string_view bytes, bool flush) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write " + path.string() + ": " + os_error(errno).message());
  struct stat before {};
  int err = 0;
  // The size before the append is what a failed write is cut back to, so without it nothing is
  // written.
  if (::fstat(fd, &before) != 0) err = errno;
  if (!err && !write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size())), err)) {
    // What got through is not a whole record: it goes again, so a later reader never sees it.
    (void)::ftruncate(fd, before.st_size);
  }
  // fdatasync flushes the data and the new size but may skip metadata such as times. If it fails,
  // the error is returned while the appended bytes stay.
  if (!err && flush && ::fdatasync(fd) != 0) err = errno;
  ::close(fd);
  if (err) return fail("cannot write " + path.string() + ": " + os_error(err).message());
  return {};
}

// Writes in place, unlike replace_file: O_TRUNC drops the old content first, so a failure midway
// leaves a partial file. O_NOFOLLOW makes the open fail when the last component is a link.
Result<> write_private_file(const fs::path& path, std::string_view bytes) {
  const auto failed = [&](int err) {
    return fail("write " + path.string() + ": " + os_error(err).message());
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return failed(errno);
  return {};
}

// The same sequence as replace_file, but each step names its file relative to one open folder
// descriptor, so swapping a folder on the path afterwards cannot redirect it.
std::expected<void, AtomicWriteError> replace_file_beneath(const fs::path& root,
                                                           const fs::path& path,
                                                           std::span<const std::byte> bytes) {
  const std::string name = path.filename().string();
  // The name is used directly under the folder, so it must be a real entry; "sub/" has an empty
  // file name and is refused.
  if (name.empty() || name == "." || name == "..")
    return failure(path, AtomicWriteStep::Create, EINVAL);
  auto folder =
      posix::open_path_beneath(root.string(), path.parent_path().string(), O_RDONLY | O_DIRECTORY);
  if (!folder) {
    const std::error_code code = os_error(folder.error().code);
    return std::unexpected(
        AtomicWriteError{AtomicWriteStep::Create,
                         code,
                         {},
                         "cannot write " + path.string() + ": " + folder.error().text});
  }
  // Owned from here on: each way out has to close it.
  const int dir = *folder;
  struct stat old {};
  // A link at the name is not followed and does not count as a regular file: the new file gets
  // 0600 and the rename replaces the link itself.
  const bool replacing =
      ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  const mode_t mode = replacing ? (old.st_mode & 07777) : 0600;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temp_name(name).string();
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    ::close(dir);
    return failure(path, AtomicWriteStep::Create, err);
  }
  // Closes `dir` too, so it must be the last use of it. errno is passed by value, so the cleanup
  // calls cannot change the reason reported.
  const auto undo = [&](AtomicWriteStep step, int err) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    ::close(dir);
    return failure(path, step, err, path.parent_path() / temp);
  };
  int err = 0;
  if (mode != 0600 && ::fchmod(fd, mode) != 0) return undo(AtomicWriteStep::Create, errno);
  if (!write_all(fd, bytes, err)) return undo(AtomicWriteStep::Write, err);
  if (::fsync(fd) != 0) return undo(AtomicWriteStep::Sync, errno);
  const int closed = ::close(fd);
  // Tells `undo` the descriptor is gone; closing the number again could hit a file another thread
  // has just opened.
  fd = -1;
  if (closed != 0 && errno != EINTR) return undo(AtomicWriteStep::Sync, errno);
  // Within the folder the descriptor holds: the name cannot be led elsewhere by now.
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
    return undo(AtomicWriteStep::Rename, errno);
  (void)::fsync(dir);
  ::close(dir);
  return {};
}

}  // namespace tarvex::platform
