// File watching on ReadDirectoryChangesW: one folder handle and one thread per watch, reads
// overlapped so dropping the watcher ends them at once. A buffer the system could not fill (it
// overflowed) becomes a rescan of that watch's root.
#include <windows.h>

#include <array>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_watch.hpp"
#include "platform/win32/win32_util.hpp"

namespace tarvex::platform {

namespace {

using win32::Handle;

// Covers names, contents and sizes; changes to attributes, security or access time alone wake no
// watch.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

// Each `watch` call adds a `Watch` and a thread running `run`; the threads share only the sink and
// the stop event.
class Win32Watcher final : public FileWatcher {
 public:
  explicit Win32Watcher(FsEventSink sink)
      : sink_(std::move(sink)), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  // The stop event is manual-reset, so one SetEvent wakes every thread. The joins come before the
  // members go, since the threads still use `sink_` and `stop_`. The watcher must not be destroyed
  // from inside its sink, where a thread would have to join itself.
  ~Win32Watcher() override {
    SetEvent(stop_.get());
    for (auto& t : threads_) t.join();
  }

  Result<> watch(const std::filesystem::path& path, bool recursive) override {
    // Trailing separators go, as `deliver` adds its own: `C:\data\` becomes `C:\data`. Three
    // characters are kept because `C:` without its slash means the current folder of that drive,
    // not its root.
    std::wstring root = path.wstring();
    while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
    // A folder can only be opened with FILE_FLAG_BACKUP_SEMANTICS, and sharing delete access lets
    // others rename or remove it while it is watched.
    Handle dir(CreateFileW(
        root.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!dir) return fail("cannot watch " + path.string() + ": " + win32::last_error_text());
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ready) return fail(win32::last_error_text());
    auto watch =
        std::make_shared<Watch>(std::move(dir), std::move(ready), win32::narrow(root), recursive);
    // The first read is queued before this returns, so nothing made after it is missed.
    if (!watch->read())
      return fail("cannot watch " + path.string() + ": " + win32::last_error_text());
    std::lock_guard lock(mu_);
    // The thread's copy of `watch` keeps the buffer and OVERLAPPED at a fixed address for as long
    // as the system may write to them.
    threads_.emplace_back([this, watch] { run(*watch); });
    return {};
  }

 private:
  struct Watch {
    Watch(Handle d, Handle e, std::string r, bool rec)
        : dir(std::move(d)), ready(std::move(e)), root(std::move(r)), recursive(rec) {
      overlapped.hEvent = ready.get();
    }
    // Queues one read and returns at once; `ready` is signalled when it finishes. Until then the
    // system owns `buffer` and `overlapped`, so neither may be touched.
    bool read() {
      ResetEvent(ready.get());
      return ReadDirectoryChangesW(dir.get(), buffer.data(), DWORD(buffer.size()),
                                   recursive ? TRUE : FALSE, kFilter, nullptr, &overlapped,
                                   nullptr) != 0;
    }
    Handle dir;
    Handle ready;
    OVERLAPPED overlapped{};
    // ReadDirectoryChangesW needs a DWORD-aligned buffer, and 64 KB is the most it accepts for a
    // folder on a network share.
    alignas(DWORD) std::array<std::byte, 64 * 1024> buffer{};
    std::string root;
    bool recursive;
  };

  void run(Watch& w) {
    const HANDLE waits[2] = {w.ready.get(), stop_.get()};
    for (;;) {
      const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0) {
        // Cancelling only asks for the end. The blocking GetOverlappedResult waits until the
        // system has let go of the buffer, which may be freed as soon as this returns.
        CancelIoEx(w.dir.get(), &w.overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(w.dir.get(), &w.overlapped, &ignored, TRUE);
        return;
      }
      DWORD bytes = 0;
      if (!GetOverlappedResult(w.dir.get(), &w.overlapped, &bytes, FALSE)) {
        const DWORD code = GetLastError();
        if (code == ERROR_NOTIFY_ENUM_DIR) {
          sink_(FsEvent{FsChange::Rescan, {w.root}});
        } else {
          // Any other error ends this watch alone: the sink gets one failure for the root and the
          // other threads go on.
          sink_(fail(w.root + ": " + win32::error_text(code)));
          return;
        }
      } else if (bytes == 0) {
        sink_(FsEvent{FsChange::Rescan, {w.root}});
      } else {
        deliver(w, bytes);
      }
      // Queued only after `deliver` is done, because the new read overwrites the same buffer.
      // Changes made in between are held by the system for the open handle.
      if (!w.read()) {
        sink_(fail(w.root + ": " + win32::last_error_text()));
        return;
      }
    }
  }

  void deliver(const Watch& w, DWORD bytes) {
    const std::byte* at = w.buffer.data();
    const std::byte* end = at + bytes;
    while (at < end) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
      // The name has no terminator and its length is in bytes: 8 bytes are 4 characters. It is
      // relative to the root, which is put in front.
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      const std::string path = w.root + "\\" + win32::narrow(name);
      switch (info->Action) {
        case FILE_ACTION_ADDED:
          sink_(FsEvent{FsChange::Create, {path}});
          break;
        case FILE_ACTION_REMOVED:
          sink_(FsEvent{FsChange::Remove, {path}});
          break;
        case FILE_ACTION_MODIFIED:
          sink_(FsEvent{FsChange::Modify, {path}});
          break;
        // A rename comes as two entries, the old name and the new one, and each becomes an event
        // with a single path.
        case FILE_ACTION_RENAMED_OLD_NAME:
        case FILE_ACTION_RENAMED_NEW_NAME:
          sink_(FsEvent{FsChange::ModifyName, {path}});
          break;
        default:
          break;
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }

  // Called from the watch threads without a lock, so with two folders watched two calls may
  // overlap.
  FsEventSink sink_;
  Handle stop_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

class Win32FileWatching final : public FileWatching {
 public:
  // Opens no folder and starts no thread; both come with each `watch`.
  Result<std::unique_ptr<FileWatcher>> create(FsEventSink sink) override {
    return std::unique_ptr<FileWatcher>(std::make_unique<Win32Watcher>(std::move(sink)));
  }
};

}  // namespace

std::shared_ptr<FileWatching> make_system_file_watching() {
  return std::make_shared<Win32FileWatching>();
}

}  // namespace tarvex::platform
