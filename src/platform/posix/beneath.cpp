// Opening beneath a folder with no link followed: openat2 where the kernel has it (5.6 on), else
// one openat per component from the root of the file system.
#include "platform/posix/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tarvex::platform::posix {

namespace {

// ELOOP and EXDEV get wording that fits this module, since the system's own text for them would
// not tell the user what was wrong. The code itself is passed on unchanged for callers to test.
std::unexpected<BeneathError> refused(int code) {
  std::string text = code == ELOOP ? "a folder on its way is a symbolic link, which is not followed"
                     : code == EXDEV ? "it lies outside its folder"
                                     : std::strerror(code);
  return std::unexpected(BeneathError{code, std::move(text)});
}

// A refused link named for what it is: the place itself, or a folder on the way to it.
std::expected<int, BeneathError> named(std::expected<int, BeneathError> opened,
                                       const std::string& root, std::string_view relative) {
  // The opening only says that some component was a link, so a second look at the full path picks
  // the wording. If `root` is itself a link and `relative` is "b.txt", lstat passes through `root`
  // and finds a plain file, so the text about a folder on the way stays. Only the text depends on
  // this look, never the refusal.
  if (opened || opened.error().code != ELOOP) return opened;
  const std::string whole = relative.empty() ? root : root + "/" + std::string(relative);
  struct stat st {};
  if (::lstat(whole.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    opened.error().text = "is a symbolic link, which is not followed";
  return opened;
}

// Empty and "." components are dropped and ".." is kept for the callers to refuse: "/a//./b/"
// gives "a" and "b". The views point into the caller's text, which must outlive them.
std::vector<std::string_view> pieces(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // The end of the text counts as a separator, so the last piece is taken too; `i` then becomes
  // size + 1 and ends the loop.
  while (i <= path.size()) {
    auto next = path.find('/', i);
    if (next == std::string_view::npos) next = path.size();
    const auto piece = path.substr(i, next - i);
    if (!piece.empty() && piece != ".") out.push_back(piece);
    i = next + 1;
  }
  return out;
}

// Shared by all threads and set once, never cleared. Relaxed order is enough because a thread that
// misses the change only makes one more system call and gets ENOSYS itself.
std::atomic<bool> no_openat2{false};

// -1 with errno ENOSYS when the kernel has no openat2.
int call_openat2(int at, const char* path, int flags, std::uint64_t resolve) {
  if (no_openat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve;
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, at, path, &how, sizeof how));
  } while (fd < 0 && errno == EAGAIN);  // a rename raced the look-up: the kernel asks again
  if (fd < 0 && errno == ENOSYS) no_openat2.store(true, std::memory_order_relaxed);
  return fd;
}

// The walk by descriptors: every component opened relative to the one before, none followed.
std::expected<int, BeneathError> walk_open(int at, const std::vector<std::string_view>& names,
                                           int flags) {
  // `fd` is the folder reached so far. `at` belongs to the caller, so `drop` closes only
  // descriptors opened in this walk.
  int fd = at;
  auto drop = [&] {
    if (fd >= 0 && fd != at) ::close(fd);
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const std::string name(names[i]);
    // A folder's ".." could lead back above the starting point, so it is refused before it is
    // opened.
    if (name == "..") {
      drop();
      return refused(EXDEV);
    }
    // Folders on the way are opened with O_PATH, which needs no read permission on them; the
    // caller's flags apply to the last component alone.
    const int next =
        ::openat(fd, name.c_str(), (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
    // Saved at once, because the fstatat and close calls below may overwrite errno.
    int code = errno;
    if (next < 0) {
      // A link met as a folder answers ENOTDIR; say what it is.
      struct stat st {};
      if (code == ENOTDIR && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        code = ELOOP;
      drop();
      return refused(code);
    }
    drop();
    fd = next;
    if (last && (flags & O_PATH)) {
      // O_PATH with O_NOFOLLOW opens a link itself rather than refusing it.
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
        ::close(fd);
        return refused(ELOOP);
      }
    }
  }
  // No names were given, as for the root "/" with nothing below it. The caller closes `at` itself,
  // so it gets a separate descriptor of the same folder, opened with its own flags.
  if (fd == at) {
    const int self = ::openat(at, ".", flags | O_CLOEXEC);
    if (self < 0) return refused(errno);
    return self;
  }
  return fd;
}

std::expected<int, BeneathError> walk_beneath(const std::string& root, std::string_view relative,
                                              int flags) {
  if (root.empty() || root.front() != '/') return refused(EINVAL);
  if (!relative.empty() && relative.front() == '/') return refused(EXDEV);
  const int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return refused(errno);
  // The root's own components go first, so the walk checks them for links just like those of
  // `relative`.
  auto names = pieces(root);
  for (auto piece : pieces(root))
    if (piece == "..") {
      ::close(top);
      return refused(EINVAL);
    }
  for (auto piece : pieces(relative)) names.push_back(piece);
  auto fd = walk_open(top, names, flags);
  ::close(top);
  return fd;
}

std::expected<int, BeneathError> open_beneath_at(const std::string& root, std::string_view relative,
                                                 int flags) {
  if (root.empty() || root.front() != '/') return refused(EINVAL);
  // A ".." in the root is a bad argument (EINVAL), while one in `relative` is an attempt to leave
  // the folder (EXDEV). Even "a/../b", which would stay inside, is refused.
  for (auto piece : pieces(root))
    if (piece == "..") return refused(EINVAL);
  const std::string rest(relative);
  if (!rest.empty() && rest.front() == '/') return refused(EXDEV);
  for (auto piece : pieces(rest))
    if (piece == "..") return refused(EXDEV);

  if (rest.empty()) {
    const int fd = call_openat2(AT_FDCWD, root.c_str(), flags, RESOLVE_NO_SYMLINKS);
    if (fd >= 0) return fd;
    // Only a missing system call leads on to the walk. Any other error, a refused link among them,
    // is the final answer.
    if (errno != ENOSYS) return refused(errno);
  } else {
    const int top = call_openat2(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY, RESOLVE_NO_SYMLINKS);
    if (top >= 0) {
      // The second look-up starts from the descriptor just opened, so renaming the root in between
      // cannot redirect it.
      const int fd = call_openat2(top, rest.c_str(), flags, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
      // Kept before `top` is closed, since close may change errno.
      const int code = errno;
      ::close(top);
      if (fd >= 0) return fd;
      return refused(code);
    }
    if (errno != ENOSYS) return refused(errno);
  }

  return walk_beneath(root, rest, flags);
}

}  // namespace

std::expected<std::string, BeneathError> part_below(std::string_view root, std::string_view path) {
  // Comparing whole components keeps "/a/bc" from counting as below "/a/b", while "/a//b/./c"
  // below "/a/b" gives "c". Equal paths give an empty string, which open_beneath takes as the root
  // itself.
  const auto r = pieces(root), p = pieces(path);
  if (p.size() < r.size()) return refused(EXDEV);
  for (std::size_t i = 0; i < r.size(); ++i)
    if (r[i] != p[i]) return refused(EXDEV);
  std::string out;
  for (std::size_t i = r.size(); i < p.size(); ++i) {
    if (p[i] == "..") return refused(EXDEV);
    if (!out.empty()) out += '/';
    out += p[i];
  }
  return out;
}

std::expected<int, BeneathError> open_beneath(const std::string& root, std::string_view relative,
                                              int flags) {
  return named(open_beneath_at(root, relative, flags), root, relative);
}

std::expected<int, BeneathError> open_beneath_by_walk(const std::string& root,
                                                      std::string_view relative, int flags) {
  return named(walk_beneath(root, relative, flags), root, relative);
}

std::expected<int, BeneathError> open_path_beneath(const std::string& root, std::string_view path,
                                                   int flags) {
  auto rest = part_below(root, path);
  if (!rest) return std::unexpected(std::move(rest.error()));
  return open_beneath(root, *rest, flags);
}

}  // namespace tarvex::platform::posix
