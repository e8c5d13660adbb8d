/*
 * Reports the keys a low-level hook sees on the calling thread to one callback, which can watch
 * them but not hold them back. `install` sets the hook, and the same thread must then run `pump`,
 * since the system makes the hook calls while that thread handles messages. `quit` and `post`
 * reach the loop through the thread's message queue, so other threads may call them.
 */
#include "platform/win32/win32_keyboard_hook.hpp"

#include "platform/win32/win32_util.hpp"

namespace tarvex::platform::win32 {

namespace {

// A posted job: the message's lParam holds a std::function<void()> to run and delete.
constexpr UINT kJob = WM_APP + 7;

// The procedure of the hook installed on this thread; the system's procedure has no context.
thread_local KeyboardHookProc* current_proc = nullptr;

LRESULT CALLBACK keyboard_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && current_proc && *current_proc) {
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    (*current_proc)(HookedKey{static_cast<KeyMessage>(wparam),
                              static_cast<std::uint16_t>(info->vkCode),
                              (info->flags & LLKHF_INJECTED) != 0});
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

class InstalledHook final : public KeyboardHookHandle {
 public:
  InstalledHook(HHOOK hook, std::unique_ptr<KeyboardHookProc> proc)
      : hook_(hook), proc_(std::move(proc)), thread_(GetCurrentThreadId()) {}
  // Must run on the installing thread, as `current_proc` is per thread. Unhooking comes first, so
  // no key arrives for a procedure about to be freed.
  ~InstalledHook() override {
    UnhookWindowsHookEx(hook_);
    if (current_proc == proc_.get()) current_proc = nullptr;
  }
  void pump() override {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // Jobs are posted to the thread, not to a window, and DispatchMessageW would drop them. The
      // unique_ptr frees the job even if it throws.
      if (msg.message == kJob && !msg.hwnd) {
        std::unique_ptr<std::function<void()>> job(
            reinterpret_cast<std::function<void()>*>(msg.lParam));
        (*job)();
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  void quit() override { PostThreadMessageW(thread_, WM_QUIT, 0, 0); }
  void post(std::function<void()> job) override {
    // A successful post hands the copy to `pump`; a failed one leaves it here to delete.
    auto* copy = new std::function<void()>(std::move(job));
    if (!PostThreadMessageW(thread_, kJob, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
  }

 private:
  HHOOK hook_;
  std::unique_ptr<KeyboardHookProc> proc_;
  DWORD thread_;
};

class Win32KeyboardHooks final : public KeyboardHooks {
 public:
  Result<std::unique_ptr<KeyboardHookHandle>> install(KeyboardHookProc proc) override {
    // The thread's message queue exists from here on, so posts are kept until it pumps.
    MSG peek;
    PeekMessageW(&peek, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    auto owned = std::make_unique<KeyboardHookProc>(std::move(proc));
    // Set before the hook, so the first key finds it. The procedure lives on the heap, so this
    // pointer stays good when ownership moves to the handle.
    current_proc = owned.get();
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_proc, GetModuleHandleW(nullptr), 0);
    if (!hook) {
      current_proc = nullptr;
      return fail("cannot install the keyboard hook: " + last_error_text());
    }
    return std::unique_ptr<KeyboardHookHandle>(new InstalledHook(hook, std::move(owned)));
  }
};

}  // namespace

std::shared_ptr<KeyboardHooks> make_keyboard_hooks() {
  return std::make_shared<Win32KeyboardHooks>();
}

}  // namespace tarvex::platform::win32
