/*
 * Gives callers exclusive sessions on the system clipboard and tells listeners when its content
 * changes. A message thread's hidden window receives the change messages and also stands in as
 * owner for callers that name no window. Opening first claims the flag open_ and then the system's
 * clipboard; the session's destructor gives both back. A session must therefore be destroyed
 * before another can open, and must not outlive the clipboard object whose flag it refers to.
 * Listeners run on the message thread.
 */
#include "platform/win32/win32_clipboard.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/win32/message_thread.hpp"
#include "platform/win32/win32_util.hpp"

namespace tarvex::platform::win32 {

namespace {

// Formats whose data is a GDI object or a handle of its own rather than a block of memory.
bool is_handle_format(ClipFormatId format) {
  switch (format) {
    case CF_BITMAP:
    case CF_METAFILEPICT:
    case CF_PALETTE:
    case CF_ENHMETAFILE:
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE:
      return true;
    default:
      return false;
  }
}

class Session final : public ClipboardSession {
 public:
  explicit Session(std::atomic<bool>& open) : open_(open) {}
  ~Session() override {
    // The clipboard is closed before the flag is cleared. The other way round, another thread
    // could open a session in between and have this call interfere with it.
    CloseClipboard();
    open_ = false;
  }

  bool available(ClipFormatId format) const override {
    return IsClipboardFormatAvailable(format) != 0;
  }
  std::vector<ClipFormatId> formats() const override {
    std::vector<ClipFormatId> out;
    // Zero starts the enumeration and each format found leads to the next; zero also marks the end
    // or a failure.
    for (UINT f = EnumClipboardFormats(0); f != 0; f = EnumClipboardFormats(f)) out.push_back(f);
    return out;
  }
  // A block of size zero gives empty bytes, while an absent, unreadable or handle format gives
  // none. The handle stays the clipboard's, so the data is copied and never freed here.
  std::optional<Bytes> get(ClipFormatId format) const override {
    if (is_handle_format(format)) return std::nullopt;
    HANDLE data = GetClipboardData(format);
    if (!data) return std::nullopt;
    // The allocation may be larger than what was stored, so text has to be cut at its own
    // terminator.
    const SIZE_T size = GlobalSize(data);
    if (size == 0) return Bytes{};
    const void* p = GlobalLock(data);
    if (!p) return std::nullopt;
    Bytes out(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + size);
    GlobalUnlock(data);
    return out;
  }
  // Also makes the window that opened the clipboard its owner, so it comes before set().
  bool empty() override { return EmptyClipboard() != 0; }
  bool set(ClipFormatId format, Bytes block) override {
    if (format == 0 || is_handle_format(format)) return false;
    // The clipboard requires movable memory. An empty block yields a handle with nothing to lock,
    // which is why the copy below is skipped for it.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, block.size());
    if (!memory) return false;
    if (!block.empty()) {
      void* p = GlobalLock(memory);
      if (!p) {
        GlobalFree(memory);
        return false;
      }
      std::memcpy(p, block.data(), block.size());
      GlobalUnlock(memory);
    }
    // On success the system owns the memory; on failure it is still ours.
    if (!SetClipboardData(format, memory)) {
      GlobalFree(memory);
      return false;
    }
    return true;
  }

 private:
  std::atomic<bool>& open_;
};

class Win32Clipboard final : public Clipboard {
 public:
  // owner_ is declared first and would be destroyed last, after the listeners its message handler
  // reads; the explicit reset ends it earlier.
  ~Win32Clipboard() override {
    if (owner_) owner_->call([&] { RemoveClipboardFormatListener(owner_->window()); });
    owner_.reset();
  }

  Result<> start() {
    auto owner = MessageThread::start([this](UINT message, WPARAM, LPARAM) {
      if (message != WM_CLIPBOARDUPDATE) return false;
      notify();
      return true;
    });
    if (!owner) return fail(owner.error());
    owner_ = std::move(*owner);
    bool listening = false;
    owner_->call([&] { listening = AddClipboardFormatListener(owner_->window()) != 0; });
    if (!listening) return fail("cannot listen to the clipboard: " + last_error_text());
    return {};
  }

  // Keys count up from 1 and are not reused, so a removed listener's key cannot hit a later one.
  std::uint64_t add_listener(std::function<void()> changed) override {
    std::lock_guard lock(listeners_mu_);
    listeners_.emplace(++next_listener_, std::move(changed));
    return next_listener_;
  }
  // A notification already under way works on its own copy, so the listener may still be called
  // once after this returns.
  void remove_listener(std::uint64_t key) override {
    std::lock_guard lock(listeners_mu_);
    listeners_.erase(key);
  }

  ClipFormatId register_format(std::string_view name) override {
    if (name.empty()) return 0;
    return RegisterClipboardFormatW(wide(name).c_str());
  }
  std::optional<std::string> format_name(ClipFormatId format) const override {
    if (format < kFirstRegisteredFormat || format > 0xFFFF) return std::nullopt;
    wchar_t buffer[256];
    const int n = GetClipboardFormatNameW(format, buffer, 256);
    if (n <= 0) return std::nullopt;
    return narrow(std::wstring_view(buffer, static_cast<std::size_t>(n)));
  }
  Result<std::unique_ptr<ClipboardSession>> open(WindowId owner) override {
    // The system lets a window open the clipboard again while it holds it, even from another
    // thread: our own sessions take turns here.
    if (open_.exchange(true)) return fail("the clipboard is open in another application");
    HWND window =
        owner ? reinterpret_cast<HWND>(static_cast<std::uintptr_t>(owner)) : owner_->window();
    if (!OpenClipboard(window)) {
      // Without this a single refused attempt would block all later ones.
      open_ = false;
      return fail("the clipboard is open in another application: " + last_error_text());
    }
    return std::unique_ptr<ClipboardSession>(new Session(open_));
  }
  std::uint64_t sequence() const override { return GetClipboardSequenceNumber(); }

 private:
  // The system tells the listening window, on its own thread, once the change is done.
  void notify() {
    // The copy lets listeners add or remove listeners without deadlocking on the mutex. They are
    // called in order of registration.
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lock(listeners_mu_);
      for (const auto& [key, fn] : listeners_) calls.push_back(fn);
    }
    for (auto& fn : calls) fn();
  }

  std::unique_ptr<MessageThread> owner_;
  std::atomic<bool> open_{false};
  std::mutex listeners_mu_;
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t next_listener_ = 0;
};

}  // namespace

Result<std::shared_ptr<Clipboard>> make_clipboard() {
  auto board = std::make_shared<Win32Clipboard>();
  if (auto started = board->start(); !started) return fail("clipboard: " + started.error());
  return std::shared_ptr<Clipboard>(std::move(board));
}

}  // namespace tarvex::platform::win32
