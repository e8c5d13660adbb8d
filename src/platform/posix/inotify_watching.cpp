// File watching on inotify. A recursive watch adds one inotify watch per folder, adds folders as
// they appear (reporting what was made in them before their watch existed), and turns a queue
// overflow into a rescan of the watched roots. A single file is watched through its folder, by
// name: a watch on the file itself would be lost when an editor saves by renaming a new copy over
// it.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/dir_walk.hpp"
#include "platform/file_watch.hpp"
#include "platform/posix/beneath.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::platform {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR;
// Deep enough for any real tree; bounded so a pathological one cannot exhaust the stack of
// open folders of the walk.
constexpr int kMaxDepth = 64;

std::string system_text(const char* step) {
  return std::string(step) + ": " + std::strerror(errno);
}

class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(int fd, int wake_read, int wake_write, FsEventSink sink)
      : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), sink_(std::move(sink)) {
    thread_ = std::thread([this] {
      name_this_thread("file-watch");
      run();
    });
  }
  ~InotifyWatcher() override {
    const char c = 0;
    (void)::write(wake_write_, &c, 1);
    thread_.join();
    ::close(fd_);
    ::close(wake_read_);
    ::close(wake_write_);
  }

  Result<> watch(const std::filesystem::path& path, bool recursive) override {
    std::lock_guard lock(mu_);
    std::string root = path.string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Reached with no link on the way, so a watched folder swapped for a link is not followed.
    auto fd = posix::open_beneath(root, "", O_PATH);
    if (!fd) return fail("cannot watch " + root + ": " + fd.error().text);
    struct stat st {};
    const bool stated = ::fstat(*fd, &st) == 0;
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{*fd};
    if (!stated) return fail(system_text(("cannot watch " + root).c_str()));
    if (!S_ISDIR(st.st_mode)) {
      const auto cut = root.find_last_of('/');
      const std::string folder = cut == 0                   ? "/"
                                 : cut == std::string::npos ? "."
                                                            : root.substr(0, cut);
      if (auto added = add(folder, false, root.substr(cut + 1)); !added) return added;
      roots_.push_back(root);
      return {};
    }
    // The folder the descriptor holds, not what the path names by now.
    if (auto added = add(root, recursive, {}, "/proc/self/fd/" + std::to_string(*fd)); !added)
      return added;
    roots_.push_back(root);
    if (recursive) add_below(root, nullptr);
    return {};
  }

 private:
  // One inotify watch per folder, whoever asked for it: the whole folder, or only some names in
  // it (the single files watched there).
  struct Folder {
    std::string path;
    bool recursive = false;
    bool whole = false;
    std::set<std::string> names;
  };

  // `name` empty: the whole folder. The system gives a folder watched twice the same descriptor,
  // so the asks are merged.
  // `at`, when given, reaches the folder instead of `path` (a descriptor's entry in /proc).
  Result<> add(const std::string& path, bool recursive, const std::string& name = {},
               const std::string& at = {}) {
    // Not through a link: a folder swapped for one after it was listed would be watched where
    // it leads, under this folder's name.
    const int wd = at.empty() ? ::inotify_add_watch(fd_, path.c_str(), kMask | IN_DONT_FOLLOW)
                              : ::inotify_add_watch(fd_, at.c_str(), kMask);
    if (wd < 0) return fail(system_text(("cannot watch " + path).c_str()));
    Folder& folder = folders_[wd];
    folder.path = path;
    folder.recursive = folder.recursive || recursive;
    if (name.empty()) {
      folder.whole = true;
    } else {
      folder.names.insert(name);
    }
    return {};
  }

  // Watches every folder below `root`; with `found`, also names what is in them, for a folder
  // that appeared after its parent was watched.
  void add_below(const std::string& root, std::vector<std::string>* found) {
    WalkVisitor visit;
    visit.entry = [&](const WalkEntry& e) {
      if (e.depth() == 0) return WalkStep::Continue;
      if (found) found->push_back(e.path());
      if (e.kind() == EntryKind::Directory) (void)add(e.path(), true);
      return WalkStep::Continue;
    };
    walk_directory(root, kMaxDepth, visit);
  }

  void deliver(FsChange kind, std::vector<std::string> paths) {
    sink_(FsEvent{kind, std::move(paths)});
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        sink_(fail(system_text("file watcher poll")));
        return;
      }
      if (fds[1].revents) return;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        sink_(fail(system_text("file watcher read")));
        return;
      }
      for (char* p = buf; p < buf + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        handle(*ev);
      }
    }
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      std::vector<std::string> roots;
      {
        std::lock_guard lock(mu_);
        roots = roots_;
      }
      deliver(FsChange::Rescan, std::move(roots));
      return;
    }
    std::string path;
    bool recursive = false;
    {
      std::lock_guard lock(mu_);
      auto it = folders_.find(ev.wd);
      if (it == folders_.end()) return;
      if (ev.mask & (IN_IGNORED | IN_DELETE_SELF)) {
        if (ev.mask & IN_IGNORED) folders_.erase(it);
        return;
      }
      if (!it->second.whole && (ev.len == 0 || !it->second.names.contains(ev.name))) return;
      path = it->second.path;
      recursive = it->second.recursive;
    }
    if (ev.len > 0) path += (path == "/" ? "" : "/") + std::string(ev.name);
    const bool dir = ev.mask & IN_ISDIR;
    if (ev.mask & IN_CREATE) {
      deliver(FsChange::Create, {path});
      if (dir && recursive) watch_new_folder(path);
    } else if (ev.mask & IN_DELETE) {
      deliver(FsChange::Remove, {path});
    } else if (ev.mask & IN_MODIFY) {
      deliver(FsChange::Modify, {path});
    } else if (ev.mask & (IN_MOVED_FROM | IN_MOVED_TO)) {
      deliver(FsChange::ModifyName, {path});
      if ((ev.mask & IN_MOVED_TO) && dir && recursive) watch_new_folder(path);
    } else if (ev.mask & IN_ATTRIB) {
      deliver(FsChange::ModifyMetadata, {path});
    }
  }

  // A folder made (or moved in) below a recursive watch: watched from now on, and what was
  // already put in it before that reported as made.
  void watch_new_folder(const std::string& path) {
    std::vector<std::string> found;
    {
      std::lock_guard lock(mu_);
      (void)add(path, true);
      add_below(path, &found);
    }
    for (auto& p : found) deliver(FsChange::Create, {std::move(p)});
  }

  int fd_;
  int wake_read_;
  int wake_write_;
  FsEventSink sink_;
  std::mutex mu_;
  std::unordered_map<int, Folder> folders_;
  std::vector<std::string> roots_;
  std::thread thread_;
};

class InotifyWatching final : public FileWatching {
 public:
  Result<std::unique_ptr<FileWatcher>> create(FsEventSink sink) override {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return fail(system_text("inotify_init1"));
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
      ::close(fd);
      return fail(system_text("pipe2"));
    }
    return std::unique_ptr<FileWatcher>(
        std::make_unique<InotifyWatcher>(fd, wake[0], wake[1], std::move(sink)));
  }
};

}  // namespace

std::shared_ptr<FileWatching> make_system_file_watching() {
  return std::make_shared<InotifyWatching>();
}

}  // namespace tarvex::platform
