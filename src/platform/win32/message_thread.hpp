// A thread of our own that owns a hidden message-only window and pumps its messages, for the
// services whose system objects belong to a window (the clipboard's owner, hot keys) or to a
// thread's message loop (low-level hooks): the system sends them messages that must be answered
// while the caller's own threads do other things.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <thread>

#include "base/result.hpp"

namespace tarvex::platform::win32 {

class MessageThread {
 public:
  // Messages other than the thread's own calls go to `handler` on the thread; it returns true
  // when it handled one.
  using Handler = std::function<bool(UINT message, WPARAM wparam, LPARAM lparam)>;

  // Error: the window could not be made (the system's text).
  static Result<std::unique_ptr<MessageThread>> start(Handler handler = {});
  ~MessageThread();  // destroys the window and joins the thread

  HWND window() const { return window_; }
  DWORD thread_id() const { return thread_id_; }
  // Runs `job` on the thread and waits for it. From the thread itself it runs at once.
  void call(const std::function<void()>& job);

 private:
  MessageThread() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run(HANDLE ready);

  Handler handler_;
  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
  DWORD start_error_ = 0;
  std::thread thread_;
};

}  // namespace tarvex::platform::win32
