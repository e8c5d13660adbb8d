// The event queue every back-end's hot-key service hands out: pushed by the service, taken by
// whoever reads, ended when the service goes.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/hotkeys.hpp"

namespace tarvex::platform {

class HotKeyQueue final : public HotKeyEvents {
 public:
  std::optional<HotKeyEvent> next() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    HotKeyEvent event = queue_.front();
    queue_.pop_front();
    return event;
  }
  // Dropped once closed.
  void push(HotKeyEvent event) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      queue_.push_back(event);
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<HotKeyEvent> queue_;
  bool closed_ = false;
};

}  // namespace tarvex::platform
