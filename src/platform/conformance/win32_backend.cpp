// The Windows back-end under the conformance suites: the services the program itself gets.
#include <windows.h>

#include "platform/backend.hpp"
#include "platform/conformance/conformance.hpp"
#include "platform/win32/message_thread.hpp"
#include "platform/win32/win32_util.hpp"

namespace tarvex::platform::conformance {

Backend make_backend() {
  return Backend{"win32", make_services()};
}

namespace {

// A plain popup window on a thread of its own that pumps its messages, as a window of the
// program's would be.
class Win32TestWindow final : public TestWindow {
 public:
  explicit Win32TestWindow(std::unique_ptr<win32::MessageThread> thread)
      : thread_(std::move(thread)) {}
  ~Win32TestWindow() override {
    thread_->call([&] { DestroyWindow(window_); });
  }
  NativeWindow handle() const override {
    return static_cast<NativeWindow>(reinterpret_cast<std::intptr_t>(window_));
  }
  bool make(const std::string& title, Rect bounds) {
    thread_->call([&] {
      static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = L"TarvexConformanceWindow";
        return RegisterClassExW(&wc);
      }();
      (void)atom;
      window_ = CreateWindowExW(
          WS_EX_TOPMOST, L"TarvexConformanceWindow", win32::wide(title).c_str(),
          WS_POPUP | WS_VISIBLE, bounds.x, bounds.y, static_cast<int>(bounds.width),
          static_cast<int>(bounds.height), nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    });
    return window_ != nullptr;
  }

 private:
  std::unique_ptr<win32::MessageThread> thread_;
  HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<TestWindow> open_window(Backend&, const std::string& title, Rect bounds) {
  auto thread = win32::MessageThread::start();
  if (!thread) return nullptr;
  auto window = std::make_unique<Win32TestWindow>(std::move(*thread));
  if (!window->make(title, bounds)) return nullptr;
  return window;
}

// What a click on the close box sends, and a move made from a thread that is not the window's.
void user_close(Backend&, WindowId id) {
  PostMessageW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)), WM_SYSCOMMAND, SC_CLOSE, 0);
}

void user_move(Backend&, WindowId id, Point to) {
  SetWindowPos(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)), nullptr, to.x, to.y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace tarvex::platform::conformance
