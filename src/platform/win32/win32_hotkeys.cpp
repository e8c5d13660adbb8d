#include "platform/win32/win32_hotkeys.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/hotkey_queue.hpp"
#include "platform/win32/message_thread.hpp"
#include "platform/win32/win32_util.hpp"

namespace tarvex::platform::win32 {

namespace {

constexpr const char* kAlreadyRegistered = "hot key already registered (error 1409)";
constexpr const char* kOtherThread = "the hot-key window belongs to another thread (error 1408)";
// How often a held main key is looked at for its release.
constexpr UINT kReleasePollMs = 10;

class Service final : public HotKeyService {
 public:
  Service() : creator_(std::this_thread::get_id()), events_(std::make_shared<HotKeyQueue>()) {}
  ~Service() override {
    if (window_) {
      window_->call([&] {
        for (const auto& [id, combination] : ids_)
          UnregisterHotKey(window_->window(), static_cast<int>(id));
      });
    }
    window_.reset();
    events_->close();
  }

  Result<> start() {
    auto made = MessageThread::start([this](UINT message, WPARAM wparam, LPARAM lparam) {
      return handle(message, wparam, lparam);
    });
    if (!made) return fail(made.error());
    window_ = std::move(*made);
    hwnd_ = window_->window();
    return {};
  }

  Result<> register_hotkey(std::uint32_t id, std::uint32_t modifiers, std::uint16_t vk) override {
    if (std::this_thread::get_id() != creator_) return fail(kOtherThread);
    Result<> result;
    window_->call([&] {
      // The system keeps a second registration under the same id beside the first; one id is
      // one combination here.
      if (ids_.contains(id)) {
        result = fail(kAlreadyRegistered);
        return;
      }
      if (!RegisterHotKey(window_->window(), static_cast<int>(id), modifiers, vk)) {
        const DWORD code = GetLastError();
        result =
            fail(code == ERROR_HOTKEY_ALREADY_REGISTERED ? kAlreadyRegistered : error_text(code));
        return;
      }
      ids_[id] = Combination{vk, (modifiers & MOD_NOREPEAT) != 0};
    });
    return result;
  }

  Result<> unregister_hotkey(std::uint32_t id) override {
    if (std::this_thread::get_id() != creator_) return fail(kOtherThread);
    Result<> result;
    window_->call([&] {
      if (!UnregisterHotKey(window_->window(), static_cast<int>(id))) {
        result = fail(last_error_text());
        return;
      }
      ids_.erase(id);
      if (held_.erase(id)) KillTimer(window_->window(), id);
    });
    return result;
  }

  std::shared_ptr<HotKeyEvents> events() const override { return events_; }

 private:
  // On the window's thread.
  bool handle(UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_HOTKEY) {
      const auto id = static_cast<std::uint32_t>(wparam);
      auto it = ids_.find(id);
      if (it == ids_.end()) return true;
      const bool repeat = !held_.insert(id).second;
      // The key's own repeats while it is held are no new press for a no-repeat combination.
      if (repeat && it->second.no_repeat) return true;
      events_->push(HotKeyEvent{id, HotKeyState::Pressed});
      if (!repeat) SetTimer(hwnd_, id, kReleasePollMs, nullptr);
      return true;
    }
    if (message == WM_TIMER) {
      const auto id = static_cast<std::uint32_t>(wparam);
      auto it = ids_.find(id);
      if (!held_.contains(id) || it == ids_.end()) {
        KillTimer(hwnd_, wparam);
        return true;
      }
      if ((GetAsyncKeyState(it->second.vk) & 0x8000) == 0) {
        KillTimer(hwnd_, wparam);
        held_.erase(id);
        events_->push(HotKeyEvent{id, HotKeyState::Released});
      }
      return true;
    }
    return false;
  }

  std::thread::id creator_;
  std::shared_ptr<HotKeyQueue> events_;
  std::unique_ptr<MessageThread> window_;
  // The window's handle, for its own thread: `window_` is already null while it winds down.
  HWND hwnd_ = nullptr;
  struct Combination {
    std::uint16_t vk = 0;
    bool no_repeat = false;
  };
  // On the window's thread: each registered id's combination, and the ids pressed and not
  // released.
  std::map<std::uint32_t, Combination> ids_;
  std::set<std::uint32_t> held_;
};

class Win32HotKeys final : public HotKeys {
 public:
  Result<std::unique_ptr<HotKeyService>> create() override {
    auto service = std::make_unique<Service>();
    if (auto started = service->start(); !started) return fail(started.error());
    return std::unique_ptr<HotKeyService>(std::move(service));
  }
};

}  // namespace

std::shared_ptr<HotKeys> make_hotkeys() {
  return std::make_shared<Win32HotKeys>();
}

}  // namespace tarvex::platform::win32
