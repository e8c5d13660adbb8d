// The clipboard monitor.
#include "clipboard/monitor.hpp"

#include <utility>

#include "framework/plugins/log.hpp"
#include "platform_clipboard/clipboard_read.hpp"
#include "platform_clipboard/html_markdown.hpp"

namespace tarvex::clipboard {

ClipboardMonitor::ClipboardMonitor(MonitorPorts ports) : ports_(std::move(ports)) {}

ClipboardMonitor::~ClipboardMonitor() {
  end();
}

void ClipboardMonitor::watch(framework::Runtime& runtime, std::shared_ptr<const void> owner) {
  {
    std::lock_guard lock(mu_);
    if (ended_ || runtime_) return;
    runtime_ = &runtime;
    owned_ = owner != nullptr;
    owner_ = owner;
    // The clipboard holds the monitor weakly: a monitor nobody keeps ends its listening.
    std::weak_ptr<ClipboardMonitor> weak = weak_from_this();
    listener_ = ports_.clipboard->add_listener([weak] {
      if (auto self = weak.lock()) self->request_step();
    });
  }
  request_step();
}

void ClipboardMonitor::end() {
  std::uint64_t listener = 0;
  framework::TimerHandle retry;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    listener = std::exchange(listener_, 0);
    retry = std::move(retry_);
  }
  retry.cancel();
  if (listener) ports_.clipboard->remove_listener(listener);
}

void ClipboardMonitor::request_step() {
  framework::Runtime* runtime;
  std::shared_ptr<const void> owner;  // keeps the runtime while it takes the step
  {
    std::lock_guard lock(mu_);
    if (ended_ || !runtime_) return;
    if (owned_ && !(owner = owner_.lock())) {
      ended_ = true;  // its application is gone
      return;
    }
    if (stepping_) {
      again_ = true;
      return;
    }
    stepping_ = true;
    runtime = runtime_;
  }
  std::weak_ptr<ClipboardMonitor> weak = weak_from_this();
  runtime->spawn_blocking([weak] {
    if (auto self = weak.lock()) self->run_steps();
  });
}

void ClipboardMonitor::run_steps() {
  for (;;) {
    const bool read = step();
    std::lock_guard lock(mu_);
    if (again_ && !ended_) {
      again_ = false;
      continue;
    }
    stepping_ = false;
    if (read || ended_) return;
    break;
  }
  // The clipboard was held: the change waits, so look again shortly (only while it is held).
  std::shared_ptr<const void> owner = owner_.lock();
  if (owned_ && !owner) return;
  std::weak_ptr<ClipboardMonitor> weak = weak_from_this();
  framework::TimerHandle retry = runtime_->after(kBusyRetryPause, [weak] {
    if (auto self = weak.lock()) self->request_step();
  });
  std::lock_guard lock(mu_);
  std::swap(retry_, retry);
  if (ended_) retry_.cancel();
  retry.cancel();
}

bool ClipboardMonitor::step() {
  std::uint64_t sequence = ports_.clipboard->sequence();
  {
    std::lock_guard lock(mu_);
    if (ended_ || pauses_ > 0) return true;  // the last resume looks again
    if (baseline_taken_ && seen_sequence_ == sequence) return true;
  }
  // Read outside the lock, so pause and resume never wait for the clipboard.
  auto read = platform_clipboard::read_clipboard_for_monitor(*ports_.clipboard);
  if (!read) return false;
  std::unique_lock lock(mu_);
  seen_sequence_ = sequence;
  // A password manager's copy is neither reported nor kept, not even as the baseline.
  if (!*read) {
    baseline_taken_ = true;
    return true;
  }
  std::string& text = **read;
  if (!baseline_taken_) {
    baseline_taken_ = true;
    last_ = std::move(text);
    return true;
  }
  if (ended_ || text == last_ || platform_clipboard::is_blank(text)) return true;
  last_ = text;
  lock.unlock();

  Json payload = {{"content", std::move(text)}};
  if (ports_.cursor) {
    if (auto at = ports_.cursor()) {
      payload["x"] = static_cast<double>(at->x);
      payload["y"] = static_cast<double>(at->y);
    }
  }
  if (ports_.emit) ports_.emit(payload);
  return true;
}

void ClipboardMonitor::pause() {
  std::lock_guard lock(mu_);
  ++pauses_;
}

void ClipboardMonitor::resume() {
  {
    std::lock_guard lock(mu_);
    if (pauses_ == 0) return;
    if (--pauses_ > 0) return;
  }
  request_step();
}

unsigned ClipboardMonitor::pauses() const {
  std::lock_guard lock(mu_);
  return pauses_;
}

void MonitorSlot::start(framework::Runtime& runtime, MonitorPorts ports,
                        std::shared_ptr<const void> owner) {
  auto monitor = std::make_shared<ClipboardMonitor>(std::move(ports));
  std::shared_ptr<ClipboardMonitor> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(monitor_, monitor);
    // Under the slot's lock, so a stop that comes at once finds it watching and ends it.
    monitor->watch(runtime, std::move(owner));
  }
  if (old) old->end();
  framework::log_info(kTarget, "Clipboard monitoring started");
}

void MonitorSlot::stop() {
  std::shared_ptr<ClipboardMonitor> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(monitor_, nullptr);
  }
  if (old) old->end();
  framework::log_info(kTarget, "Clipboard monitoring stopped");
}

MonitorPause MonitorSlot::pause() {
  std::lock_guard lock(mu_);
  if (monitor_) monitor_->pause();
  return MonitorPause{monitor_};
}

void MonitorSlot::resume(const MonitorPause& pause) {
  std::lock_guard lock(mu_);
  if (auto monitor = pause.monitor.lock(); monitor && monitor == monitor_) monitor->resume();
}

void MonitorSlot::pause_for(framework::Runtime& runtime, Duration delay) {
  MonitorPause paused = pause();
  runtime.after(delay, [this, paused] { resume(paused); });
}

std::shared_ptr<ClipboardMonitor> MonitorSlot::current() const {
  std::lock_guard lock(mu_);
  return monitor_;
}

MonitorSlot& monitor_slot() {
  static MonitorSlot slot;
  return slot;
}

}  // namespace tarvex::clipboard
