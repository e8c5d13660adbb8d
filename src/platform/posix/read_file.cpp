// Positioned reads on POSIX; the opened file's path comes from /proc/self/fd.
#include "platform/read_file.hpp"

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/posix/beneath.hpp"

namespace tarvex::platform {

namespace {

// Non-blocking, so a FIFO planted in a folder does not hang the open; plain files ignore it.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// `name` cut to at most `room` bytes from its start, keeping its extension and whole UTF-8
// characters: the extraction tells a file's format by its extension.
std::string fitted(std::string_view name, std::size_t room) {
  if (name.size() <= room) return std::string(name);
  const auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos || dot == 0 ? "" : name.substr(dot);
  if (ext.size() > room / 2) ext = {};
  std::size_t keep = room - ext.size();
  const std::size_t stem = name.size() - ext.size();
  keep = std::min(keep, stem);
  // Not inside a character: back off its continuation bytes.
  while (keep > 0 && keep < stem && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return std::string(name.substr(0, keep)) + std::string(ext);
}

}  // namespace

std::expected<ReadFile, ReadFile::OpenError> ReadFile::open(const std::filesystem::path& path,
                                                            OpenOptions options) {
  const int fd = ::open(path.c_str(), kReadFlags | (options.follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    const int err = errno;
    const std::string why = err == ELOOP && !options.follow_links
                                ? "is a symbolic link, which is not followed"
                                : std::strerror(err);
    return std::unexpected(
        OpenError{err == ENOENT ? Failure::Missing : Failure::Refused, path.string() + ": " + why});
  }
  return adopt(fd, path);
}

std::expected<ReadFile, ReadFile::OpenError> ReadFile::open_beneath(
    const std::filesystem::path& root, const std::filesystem::path& path) {
  auto fd = posix::open_path_beneath(root.string(), path.string(), kReadFlags);
  if (!fd) {
    const int err = fd.error().code;
    return std::unexpected(OpenError{err == ENOENT ? Failure::Missing : Failure::Refused,
                                     path.string() + ": " + fd.error().text});
  }
  return adopt(*fd, path);
}

std::expected<ReadFile, ReadFile::OpenError> ReadFile::adopt(int fd,
                                                             const std::filesystem::path& path) {
  ReadFile file;
  file.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return std::unexpected(
        OpenError{Failure::Refused, path.string() + ": " + std::strerror(errno)});
  file.regular_ = S_ISREG(st.st_mode);
  file.size_ = file.regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
  file.mtime_seconds_ = static_cast<std::int64_t>(st.st_mtime);
  std::error_code ec;
  file.real_path_ = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || !file.real_path_.is_absolute())
    return std::unexpected(
        OpenError{Failure::Refused, path.string() + ": cannot tell what was opened"});
  return file;
}

FileAlias::~FileAlias() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<FileAlias> ReadFile::alias_in(const std::filesystem::path& folder,
                                     std::string_view name) const {
  // A link to our descriptor's entry in /proc: opening it reaches the file this descriptor holds
  // (the kernel does not walk the old path again), for us and for our children alike.
  const std::string target = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string prefix =
        "open-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-";
    const std::filesystem::path alias = folder / (prefix + fitted(name, NAME_MAX - prefix.size()));
    if (::symlink(target.c_str(), alias.c_str()) == 0) return FileAlias(alias);
    if (errno != EEXIST)
      return fail("cannot name " + real_path_.string() + ": " + std::strerror(errno));
  }
  return fail("cannot name " + real_path_.string() + ": no free name");
}

ReadFile::ReadFile(ReadFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      real_path_(std::move(o.real_path_)),
      regular_(o.regular_),
      size_(o.size_),
      mtime_seconds_(o.mtime_seconds_) {}

ReadFile& ReadFile::operator=(ReadFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    real_path_ = std::move(o.real_path_);
    regular_ = o.regular_;
    size_ = o.size_;
    mtime_seconds_ = o.mtime_seconds_;
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> ReadFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n =
        ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(real_path_.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace tarvex::platform
