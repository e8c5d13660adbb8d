/*
 * Runs a thread that owns a message-only window and lets other threads run jobs on it by sending
 * that window a message. `start` waits on an event until `run` has either made the window or
 * stored an error code. `run` then pumps messages, and `procedure` sorts them: jobs are called, a
 * close ends the loop, and the rest go to the handler before the system's default. The members
 * that `run` fills are written before the event is set, so they need no lock afterwards.
 */
#include "platform/win32/message_thread.hpp"

#include "platform/win32/win32_util.hpp"

namespace tarvex::platform::win32 {

namespace {

constexpr UINT kCall = WM_APP + 1;
constexpr wchar_t kClassName[] = L"TarvexMessageThread";

ATOM register_class() {
  // The static makes registration happen once per process, however many threads start; registering
  // the same class name again would fail.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window once it knows its owner
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc);
  }();
  return atom;
}

}  // namespace

Result<std::unique_ptr<MessageThread>> MessageThread::start(Handler handler) {
  std::unique_ptr<MessageThread> self(new MessageThread());
  self->handler_ = std::move(handler);
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ready) return fail(last_error_text());
  HANDLE ready_event = ready.get();
  self->thread_ = std::thread([raw = self.get(), ready_event] { raw->run(ready_event); });
  WaitForSingleObject(ready_event, INFINITE);
  if (!self->window_) {
    self->thread_.join();
    return fail(error_text(self->start_error_));
  }
  return self;
}

void MessageThread::run(HANDLE ready) {
  thread_id_ = GetCurrentThreadId();
  if (!register_class()) {
    start_error_ = GetLastError();
    SetEvent(ready);
    return;
  }
  HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    start_error_ = GetLastError();
    SetEvent(ready);
    return;
  }
  // The owner is stored before the procedure is swapped, so `procedure` finds it from its first
  // message on.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MessageThread::procedure));
  window_ = window;
  // The queue exists once the window does, so messages posted from now on are kept.
  SetEvent(ready);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK MessageThread::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<MessageThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kCall) {
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 0;
  }
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  if (self && self->handler_ && self->handler_(message, wparam, lparam)) return 0;
  return DefWindowProcW(window, message, wparam, lparam);
}

void MessageThread::call(const std::function<void()>& job) {
  if (GetCurrentThreadId() == thread_id_) {
    job();
    return;
  }
  // SendMessageW returns only after `procedure` has run the job, so passing the address of the
  // caller's object is enough.
  SendMessageW(window_, kCall, 0, reinterpret_cast<LPARAM>(&job));
}

MessageThread::~MessageThread() {
  // Only the owning thread may destroy a window, so it is asked to; that posts the quit message
  // which ends the loop and lets the join return.
  if (window_) SendMessageW(window_, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
}

}  // namespace tarvex::platform::win32
