// The Windows back-end under the conformance suites: the services the program itself gets.
#include <windows.h>

#include <shlobj.h>

#include <cstring>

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

// A popup window with an EDIT control filling it, on a thread of its own, the control focused.
class Win32EditWindow final : public TestWindow {
 public:
  explicit Win32EditWindow(std::unique_ptr<win32::MessageThread> thread)
      : thread_(std::move(thread)) {}
  ~Win32EditWindow() override {
    thread_->call([&] { DestroyWindow(window_); });
  }
  NativeWindow handle() const override {
    return static_cast<NativeWindow>(reinterpret_cast<std::intptr_t>(window_));
  }
  bool make(const std::string& text, std::size_t anchor, std::size_t caret, bool password) {
    thread_->call([&] {
      window_ = CreateWindowExW(WS_EX_TOPMOST, L"TarvexConformanceWindow", L"Tarvex edit",
                                WS_POPUP | WS_VISIBLE, 100, 100, 400, 80, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
      if (!window_) return;
      HWND edit = CreateWindowExW(
          0, L"EDIT", win32::wide(text).c_str(),
          WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | (password ? ES_PASSWORD : 0), 0, 0,
          400, 80, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
      if (!edit) return;
      SetForegroundWindow(window_);
      SetFocus(edit);
      SendMessageW(edit, EM_SETSEL, anchor, caret);
      edit_ = edit;
    });
    return edit_ != nullptr;
  }

 private:
  std::unique_ptr<win32::MessageThread> thread_;
  HWND window_ = nullptr;
  HWND edit_ = nullptr;
};

}  // namespace

std::unique_ptr<TestWindow> open_edit(Backend& backend, const std::string& text, std::size_t anchor,
                                      std::size_t caret, bool password) {
  // The window class is registered with the first plain window.
  if (!open_window(backend, "Tarvex class", Rect{0, 0, 1, 1})) return nullptr;
  auto thread = win32::MessageThread::start();
  if (!thread) return nullptr;
  auto window = std::make_unique<Win32EditWindow>(std::move(*thread));
  if (!window->make(text, anchor, caret, password)) return nullptr;
  return window;
}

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

// Files dropped as the shell hands them over: a DROPFILES block, the receiver frees it.
void user_drop(Backend&, WindowId id, const std::vector<std::string>& paths) {
  std::wstring list;
  for (const auto& p : paths) {
    list += win32::wide(p);
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  const std::size_t bytes = list.size() * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + bytes);
  if (!block) return;
  auto* drop = static_cast<DROPFILES*>(GlobalLock(block));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), bytes);
  GlobalUnlock(block);
  if (!PostMessageW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)), WM_DROPFILES,
                    reinterpret_cast<WPARAM>(block), 0))
    GlobalFree(block);
}

// The notice the system sends every top-level window when the colour theme changes; only the
// test's window hears it here.
void user_switch_theme(Backend&, WindowId id) {
  SendMessageW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)), WM_SETTINGCHANGE, 0,
               reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
}

}  // namespace tarvex::platform::conformance
