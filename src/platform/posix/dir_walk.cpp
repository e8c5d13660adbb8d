// The folder walk and file metadata on POSIX: openat, readdir and fstatat relative to the open
// folder, so no full path is resolved again for each entry.
#include "platform/dir_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/beneath.hpp"

namespace tarvex::platform {

namespace {

// The time is cut to whole seconds, so two changes within the same second look alike.
FileMetadata from_stat(const struct stat& st) {
  FileMetadata m;
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.mtime_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  m.is_regular = S_ISREG(st.st_mode);
  m.is_directory = S_ISDIR(st.st_mode);
  return m;
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

std::string error_text(const std::string& path, int code) {
  return path + ": " + std::strerror(code);
}

// One object serves the whole walk and is overwritten for each entry, so a visitor must copy what
// it wants to keep.
class Entry final : public WalkEntry {
 public:
  const std::string& path() const override { return path_; }
  std::string_view name() const override { return std::string_view(path_).substr(name_at_); }
  int depth() const override { return depth_; }
  EntryKind kind() const override { return kind_; }
  Result<FileMetadata> metadata() const override {
    struct stat st {};
    // With no flags fstatat follows links, so a symlink entry gives its target's metadata while
    // kind() still says Symlink. The root has no parent descriptor and is looked up by its path.
    const int rc = parent_fd_ >= 0 ? ::fstatat(parent_fd_, path_.c_str() + name_at_, &st, 0)
                                   : ::stat(path_.c_str(), &st);
    if (rc != 0) return fail(std::strerror(errno));
    return from_stat(st);
  }

  std::string path_;
  std::size_t name_at_ = 0;
  int depth_ = 0;
  EntryKind kind_ = EntryKind::Other;
  // Borrowed from the folder being read and not closed here; it is valid only while that folder is
  // open on the walk's stack.
  int parent_fd_ = -1;
};

struct Open {
  DIR* dir;
  std::size_t path_len;  // of the folder's path in the entry's buffer
  int depth;             // of the folder
};

}  // namespace

Result<FileMetadata> file_metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  return from_stat(st);
}

Result<FileMetadata> file_metadata_beneath(const std::filesystem::path& root,
                                           const std::filesystem::path& path) {
  // O_PATH is enough for fstat and needs no read permission on the file.
  auto fd = posix::open_path_beneath(root.string(), path.string(), O_PATH);
  if (!fd) return fail(std::move(fd.error().text));
  struct stat st {};
  const int rc = ::fstat(*fd, &st);
  const int err = errno;
  ::close(*fd);
  if (rc != 0) return fail(std::strerror(err));
  return from_stat(st);
}

// A path that cannot be examined, such as a missing one, also answers false.
bool is_symlink(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void walk_directory(const std::filesystem::path& root, int max_depth, const WalkVisitor& visit) {
  Entry e;
  e.path_ = root.string();
  const auto cut = e.path_.find_last_of('/');
  // For "/a/b" the name starts at 3 and is "b". With no slash, or with the only text after it
  // missing as in "/" or "/a/", the whole path serves as the name.
  e.name_at_ = cut == std::string::npos || cut + 1 == e.path_.size() ? 0 : cut + 1;
  // The root with no link on its way: a folder swapped for a link since it was chosen is not
  // listed.
  auto root_fd = posix::open_beneath(e.path_, "", O_PATH);
  struct stat st {};
  if (!root_fd || ::fstat(*root_fd, &st) != 0) {
    // The text is built before the close below, which may change errno.
    const std::string why = root_fd ? std::strerror(errno) : root_fd.error().text;
    if (root_fd) ::close(*root_fd);
    if (visit.error) visit.error(e.path_, e.path_ + ": " + why);
    return;
  }
  e.kind_ = kind_of(st.st_mode);
  // The root is reported first, at depth 0. With a `max_depth` of 0 it is the only entry; with 1
  // its direct children are reported too, but nothing inside them.
  if (visit.entry(e) == WalkStep::Prune || e.kind_ != EntryKind::Directory || max_depth < 1) {
    ::close(*root_fd);
    return;
  }

  std::vector<Open> stack;
  // A folder that cannot be opened is reported and left out, and the walk goes on with the others.
  // O_NOFOLLOW makes this open fail if the folder was swapped for a link after it was listed.
  auto enter = [&](int at_fd, const char* name, std::size_t path_len, int depth) {
    const int fd = ::openat(at_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
      const int code = errno;
      // Once fdopendir succeeds, the stream owns the descriptor and closedir closes it. On failure
      // it is still ours to close.
      if (fd >= 0) ::close(fd);
      const std::string path = e.path_.substr(0, path_len);
      if (visit.error) visit.error(path, error_text(path, code));
      return;
    }
    stack.push_back(Open{dir, path_len, depth});
  };
  // An O_PATH descriptor cannot be listed, so "." opens the same folder again for reading, without
  // resolving its path a second time.
  enter(*root_fd, ".", e.path_.size(), 0);
  ::close(*root_fd);

  while (!stack.empty()) {
    Open& top = stack.back();
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* d = ::readdir(top.dir);
    if (!d) {
      if (errno != 0 && visit.error) {
        const std::string path = e.path_.substr(0, top.path_len);
        visit.error(path, error_text(path, errno));
      }
      ::closedir(top.dir);
      // `top` refers to the element removed here, so the loop must start over without touching it.
      stack.pop_back();
      continue;
    }
    const char* name = d->d_name;
    // Entering "." or ".." would walk the same folder again or climb out of it.
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    const int dir_fd = ::dirfd(top.dir);
    // Cuts off what the previous entry left in the shared buffer: from "/r/sub/x", a length of 2
    // brings back "/r", and the next name is added to that.
    e.path_.resize(top.path_len);
    // A root of "/" already ends in a slash and must not get a second one.
    if (e.path_.empty() || e.path_.back() != '/') e.path_ += '/';
    e.name_at_ = e.path_.size();
    e.path_ += name;
    e.depth_ = top.depth + 1;
    e.parent_fd_ = dir_fd;
    switch (d->d_type) {
      case DT_REG:
        e.kind_ = EntryKind::File;
        break;
      case DT_DIR:
        e.kind_ = EntryKind::Directory;
        break;
      case DT_LNK:
        e.kind_ = EntryKind::Symlink;
        break;
      // Some file systems do not fill in the type, so it is looked up, without following a link.
      // If the entry has vanished by then, it is reported as Other.
      case DT_UNKNOWN: {
        struct stat lst {};
        e.kind_ = ::fstatat(dir_fd, name, &lst, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of(lst.st_mode)
                                                                          : EntryKind::Other;
        break;
      }
      default:
        e.kind_ = EntryKind::Other;
    }
    const int depth = e.depth_;
    if (visit.entry(e) == WalkStep::Prune) continue;
    if (e.kind_ == EntryKind::Directory && depth < max_depth) {
      // `top` may move when the stack grows: take what is needed first.
      const std::size_t len = e.path_.size();
      // The new folder goes on top of the stack, so its contents come before the rest of its
      // parent's. The parent stays open meanwhile, which costs one descriptor per level.
      enter(dir_fd, e.path_.c_str() + e.name_at_, len, depth);
    }
  }
}

}  // namespace tarvex::platform
