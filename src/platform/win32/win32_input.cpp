/*
 * Turns key and mouse events into SendInput records, and passes what the system's low-level hooks
 * see to registered callbacks. The first callback added starts a message thread that installs both
 * system hooks; removing the last one ends it. The hook procedures find the service through a
 * process-wide pointer and offer each event to the callbacks, newest first, until one swallows it.
 * `send` and the hook thread share two counters under `mu_`: one rises by the keys about to be
 * injected, the other as injected keys pass the hook, and `send` waits for the second to catch up.
 */
#include "platform/win32/win32_input.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/win32/message_thread.hpp"
#include "platform/win32/win32_util.hpp"

namespace tarvex::platform::win32 {

namespace {

// How long `send` waits for our own hooks to have seen what it injected.
constexpr auto kHookDeliveryWait = std::chrono::seconds(2);

// Tells which keys need the extended flag. The scan code alone is ambiguous: the left arrow shares
// its code with 4 on the number pad, and right Ctrl with left Ctrl.
bool is_extended(std::uint16_t code) {
  switch (code) {
    case VK_RMENU:
    case VK_RCONTROL:
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
    case VK_DIVIDE:
    case VK_NUMLOCK:
      return true;
    default:
      return false;
  }
}

// A virtual key wins over text. Text becomes one input per UTF-16 unit, so a character such as
// U+1F600 gives two, D83D and DE00; empty text adds nothing.
void add_key(std::vector<INPUT>& out, const KeyInput& key) {
  if (key.vk != 0) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key.vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key.vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags =
        (key.down ? 0 : KEYEVENTF_KEYUP) | (is_extended(key.vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    out.push_back(in);
    return;
  }
  for (char16_t unit : utf16_from_utf8(key.text)) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wScan = unit;
    in.ki.dwFlags = KEYEVENTF_UNICODE | (key.down ? 0 : KEYEVENTF_KEYUP);
    out.push_back(in);
  }
}

void add_mouse(std::vector<INPUT>& out, const MouseInput& mouse) {
  // Absolute positions are given on a 0..65535 scale of the virtual screen.
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  // At least 2, so that the divisions by `width - 1` and `height - 1` below never divide by zero.
  const int width = std::max(2, GetSystemMetrics(SM_CXVIRTUALSCREEN));
  const int height = std::max(2, GetSystemMetrics(SM_CYVIRTUALSCREEN));
  INPUT in{};
  in.type = INPUT_MOUSE;
  // The first pixel maps to 0 and the last to 65535. With `left` -1920 and a width of 3840, x = 0
  // gives 1920 * 65535 / 3839 = 32776. The product is 64-bit because an offset above 32768 would
  // overflow an int.
  in.mi.dx =
      static_cast<LONG>((static_cast<long long>(mouse.position.x - left) * 65535) / (width - 1));
  in.mi.dy =
      static_cast<LONG>((static_cast<long long>(mouse.position.y - top) * 65535) / (height - 1));
  // The move is part of every mouse input, so a button or wheel event also puts the pointer at its
  // position. Without MOUSEEVENTF_VIRTUALDESK the scale would span the primary monitor only.
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  const bool down = mouse.action == MouseAction::Down;
  switch (mouse.action) {
    case MouseAction::Move:
      break;
    case MouseAction::Down:
    case MouseAction::Up:
      switch (mouse.button) {
        case PointerButton::Left:
          in.mi.dwFlags |= down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
          break;
        case PointerButton::Right:
          in.mi.dwFlags |= down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
          break;
        case PointerButton::Middle:
          in.mi.dwFlags |= down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
          break;
      }
      break;
    case MouseAction::Wheel:
      in.mi.dwFlags |= MOUSEEVENTF_WHEEL;
      // The cast keeps the sign bits: -120, one notch towards the user, is stored as 0xFFFFFF88
      // and read back as signed.
      in.mi.mouseData = static_cast<DWORD>(mouse.wheel_delta);
      break;
  }
  out.push_back(in);
}

class Win32Input final : public Input, public std::enable_shared_from_this<Win32Input> {
 public:
  // Ends the hook thread while the mutexes and the callback list it uses still exist.
  ~Win32Input() override { stop_hooks(); }

  // Gives (0, 0) when the cursor cannot be read; `query_cursor` is for callers that must tell this
  // from a real position.
  Point cursor_position() const override {
    POINT p{};
    GetCursorPos(&p);
    return Point{p.x, p.y};
  }
  Result<Point> query_cursor() const override {
    POINT p{};
    if (!GetCursorPos(&p)) return fail("cannot read the cursor: " + last_error_text());
    return Point{p.x, p.y};
  }
  bool key_down(std::uint16_t code) const override {
    // The high bit means the key is down now; the low bit, a press since an earlier call, is
    // masked out.
    return (GetAsyncKeyState(code) & 0x8000) != 0;
  }

  // Not for use inside a hook callback: the count it waits for rises on the hook thread, which
  // would be blocked here until the wait runs out.
  Result<> send(const std::vector<InputEvent>& events) override {
    std::vector<INPUT> inputs;
    for (const InputEvent& e : events) {
      if (const auto* key = std::get_if<KeyInput>(&e))
        add_key(inputs, *key);
      else
        add_mouse(inputs, std::get<MouseInput>(e));
    }
    if (inputs.empty()) return {};
    // Each keyboard input reaches the keyboard hook once; a mouse input may reach its hook as
    // several messages or none (a move to where the pointer is), so only keys are counted.
    const auto keys = static_cast<std::uint64_t>(std::count_if(
        inputs.begin(), inputs.end(), [](const INPUT& in) { return in.type == INPUT_KEYBOARD; }));
    std::uint64_t target = 0;
    {
      // Counted before SendInput, since the hook thread may see the keys before that call returns.
      // With 10 sent so far and 4 keys in this batch, the target is 14.
      std::lock_guard lock(mu_);
      injected_sent_ += keys;
      target = injected_sent_;
    }
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) {
      std::lock_guard lock(mu_);
      // Keys the system refused never reach the hook. Left uncounted, they would make later calls
      // wait out the full limit.
      injected_seen_ = injected_sent_;
      return fail("the system refused the input: " + last_error_text());
    }
    // The system hands injected input to the low-level hooks on their own thread: while ours are
    // installed, wait until they have seen it, so what was sent has passed them on return.
    std::unique_lock lock(mu_);
    // Without a hook thread nothing raises the seen count, so there is nothing to wait for. A wait
    // that runs out is no failure; the call still succeeds.
    if (hook_thread_)
      seen_cv_.wait_for(lock, kHookDeliveryWait, [&] { return injected_seen_ >= target; });
    return {};
  }

  std::uint64_t add_keyboard_hook(std::function<bool(const KeyInput&)> hook) override {
    return add(Hook{0, std::move(hook), {}});
  }
  std::uint64_t add_mouse_hook(std::function<bool(const MouseInput&)> hook) override {
    return add(Hook{0, {}, std::move(hook)});
  }
  void remove_hook(std::uint64_t id) override {
    bool none = false;
    {
      std::lock_guard lock(mu_);
      std::erase_if(hooks_, [id](const Hook& h) { return h.id == id; });
      none = hooks_.empty();
    }
    // Called with `mu_` released, because `stop_hooks` takes it again and waits on a thread that
    // may need it in `deliver`.
    if (none) stop_hooks();
  }

 private:
  // One of the two functions is set; `deliver` skips a hook whose function for the event's kind is
  // empty.
  struct Hook {
    std::uint64_t id = 0;
    std::function<bool(const KeyInput&)> key;
    std::function<bool(const MouseInput&)> mouse;
  };

  std::uint64_t add(Hook hook) {
    std::unique_lock lock(mu_);
    hook.id = ++next_id_;
    const std::uint64_t id = hook.id;
    // Stored before the hooks start, so the callback is there for the first event. The lock is
    // dropped before `start_hooks`, which takes `start_mu_` and then `mu_`.
    hooks_.push_back(std::move(hook));
    if (!hook_thread_) {
      lock.unlock();
      start_hooks();
    }
    return id;
  }

  void start_hooks() {
    std::lock_guard start_lock(start_mu_);
    // When two first callbacks are added at once, the second caller waits on `start_mu_` and then
    // finds the thread already there.
    if (hook_thread_) return;
    auto made = MessageThread::start();
    if (!made) return;
    std::unique_ptr<MessageThread> thread = std::move(*made);
    // Low-level hooks are called on the thread that installed them, and only while it pumps
    // messages, so the installation runs there. The pointer is stored first, for the procedures to
    // find from the first event on.
    thread->call([&] {
      instance().store(this);
      keyboard_ = SetWindowsHookExW(WH_KEYBOARD_LL, &Win32Input::keyboard_proc,
                                    GetModuleHandleW(nullptr), 0);
      mouse_ =
          SetWindowsHookExW(WH_MOUSE_LL, &Win32Input::mouse_proc, GetModuleHandleW(nullptr), 0);
    });
    std::lock_guard lock(mu_);
    // Keys sent while no hook was installed were never seen. If 5 had been sent and 0 seen, the
    // next `send` would wait for those 5 as well.
    injected_seen_ = injected_sent_;
    hook_thread_ = std::move(thread);
  }

  void stop_hooks() {
    std::lock_guard start_lock(start_mu_);
    std::unique_ptr<MessageThread> thread;
    {
      std::lock_guard lock(mu_);
      // Taken out under `mu_`, so a later `send` no longer waits, and a second stop finds nothing
      // to do.
      thread = std::move(hook_thread_);
    }
    if (!thread) return;
    thread->call([&] {
      if (keyboard_) UnhookWindowsHookEx(keyboard_);
      if (mouse_) UnhookWindowsHookEx(mouse_);
      keyboard_ = mouse_ = nullptr;
      instance().store(nullptr);
    });
  }

  // The hook procedures receive no context; one input service per process installs them.
  static std::atomic<Win32Input*>& instance() {
    static std::atomic<Win32Input*> self{nullptr};
    return self;
  }

  template <class Event, class Pick>
  bool deliver(const Event& event, Pick pick, bool counted) {
    std::vector<Hook> hooks;
    {
      std::lock_guard lock(mu_);
      // The callbacks run on a copy, without the lock, so they may add or remove hooks. One
      // removed meanwhile can still get the event in progress.
      hooks = hooks_;
    }
    bool swallowed = false;
    for (auto it = hooks.rbegin(); it != hooks.rend() && !swallowed; ++it) {
      const auto& fn = pick(*it);
      if (fn && fn(event)) swallowed = true;
    }
    // Counted after the callbacks, and also when one swallowed the key, so `send` returns once
    // they have finished with it.
    if (counted && event.injected) {
      {
        std::lock_guard lock(mu_);
        ++injected_seen_;
      }
      seen_cv_.notify_all();
    }
    return swallowed;
  }

  static LRESULT CALLBACK keyboard_proc(int code, WPARAM wparam, LPARAM lparam) {
    Win32Input* self = instance().load();
    if (code == HC_ACTION && self) {
      const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
      KeyInput key;
      key.vk = static_cast<std::uint16_t>(info->vkCode);
      // With Alt held, presses arrive as WM_SYSKEYDOWN; the messages left over are releases.
      key.down = wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN;
      key.injected = (info->flags & LLKHF_INJECTED) != 0;
      // Text injected with KEYEVENTF_UNICODE arrives as VK_PACKET, its UTF-16 unit in place of the
      // scan code.
      if (key.vk == VK_PACKET)
        key.text = utf8_from_utf16(std::u16string(1, static_cast<char16_t>(info->scanCode)));
      // A nonzero result keeps the event from the rest of the system; everything else goes on to
      // the next hook.
      if (self->deliver(
              key, [](const Hook& h) -> const auto& { return h.key; }, true))
        return 1;
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static LRESULT CALLBACK mouse_proc(int code, WPARAM wparam, LPARAM lparam) {
    Win32Input* self = instance().load();
    if (code == HC_ACTION && self) {
      const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
      MouseInput mouse;
      mouse.position = Point{info->pt.x, info->pt.y};
      mouse.injected = (info->flags & LLMHF_INJECTED) != 0;
      switch (wparam) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
          mouse.action = wparam == WM_LBUTTONDOWN ? MouseAction::Down : MouseAction::Up;
          mouse.button = PointerButton::Left;
          break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
          mouse.action = wparam == WM_RBUTTONDOWN ? MouseAction::Down : MouseAction::Up;
          mouse.button = PointerButton::Right;
          break;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
          mouse.action = wparam == WM_MBUTTONDOWN ? MouseAction::Down : MouseAction::Up;
          mouse.button = PointerButton::Middle;
          break;
        case WM_MOUSEWHEEL:
          mouse.action = MouseAction::Wheel;
          // The delta is the signed high word: 0xFF88 is -120.
          mouse.wheel_delta = static_cast<std::int16_t>(HIWORD(info->mouseData));
          break;
        default:
          mouse.action = MouseAction::Move;
          break;
      }
      if (self->deliver(
              mouse, [](const Hook& h) -> const auto& { return h.mouse; }, false))
        return 1;
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  // Guards the callbacks, the ids, both counters and `hook_thread_`.
  mutable std::mutex mu_;
  std::condition_variable seen_cv_;
  std::vector<Hook> hooks_;
  std::uint64_t next_id_ = 0;
  std::uint64_t injected_sent_ = 0;
  std::uint64_t injected_seen_ = 0;
  // Serialises starting and stopping, and is taken before `mu_`. `hook_thread_` changes only with
  // both held, so holding either is enough to read it.
  std::mutex start_mu_;
  std::unique_ptr<MessageThread> hook_thread_;
  // Both handles are used only in jobs run through the hook thread's `call`, so they need no lock.
  HHOOK keyboard_ = nullptr;
  HHOOK mouse_ = nullptr;
};

}  // namespace

std::shared_ptr<Input> make_input() {
  return std::make_shared<Win32Input>();
}

}  // namespace tarvex::platform::win32
