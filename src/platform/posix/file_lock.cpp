// File locks on Linux: flock on a descriptor opened without following a link.
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarvex::platform {

namespace {

// Owns the descriptor, and with it the lock, until destroyed. The lock file itself stays on disk.
class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> lock_file_exclusive(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a link only as the last component; folders on the way may still be links.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("lock " + path.string() + ": " + std::strerror(errno));
  // Waits without a time limit until the lock is free; a signal only restarts the wait.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    return fail("lock " + path.string() + ": " + std::strerror(error));
  }
  return std::unique_ptr<FileLock>(std::make_unique<PosixFileLock>(fd));
}

}  // namespace tarvex::platform
