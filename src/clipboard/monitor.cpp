// The clipboard monitor.
#include "clipboard/monitor.hpp"

#include "framework/plugins/log.hpp"
#include "platform_clipboard/clipboard_read.hpp"
#include "platform_clipboard/html_markdown.hpp"

namespace tarvex::clipboard {

ClipboardMonitor::ClipboardMonitor(MonitorPorts ports) : ports_(std::move(ports)) {}

void ClipboardMonitor::step() {
  std::uint64_t sequence = ports_.clipboard->sequence();
  {
    std::lock_guard lock(mu_);
    if (pauses_ > 0) return;
    if (baseline_taken_ && seen_sequence_ == sequence) return;
  }
  // Read outside the lock, so pause and resume never wait for the clipboard.
  auto read = platform_clipboard::read_clipboard_for_monitor(*ports_.clipboard);
  if (!read) return;  // held by someone else: try again at the next step
  std::unique_lock lock(mu_);
  seen_sequence_ = sequence;
  // A password manager's copy is neither reported nor kept, not even as the baseline.
  if (!*read) {
    baseline_taken_ = true;
    return;
  }
  std::string& text = **read;
  if (!baseline_taken_) {
    baseline_taken_ = true;
    last_ = std::move(text);
    return;
  }
  if (text == last_ || platform_clipboard::is_blank(text)) return;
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
}

void ClipboardMonitor::pause() {
  std::lock_guard lock(mu_);
  ++pauses_;
}

void ClipboardMonitor::resume() {
  std::lock_guard lock(mu_);
  if (pauses_ > 0) --pauses_;
}

unsigned ClipboardMonitor::pauses() const {
  std::lock_guard lock(mu_);
  return pauses_;
}

void MonitorSlot::start(framework::Runtime& runtime, MonitorPorts ports) {
  auto monitor = std::make_shared<ClipboardMonitor>(std::move(ports));
  {
    std::lock_guard lock(mu_);
    monitor_ = monitor;
  }
  framework::log_info(kTarget, "Clipboard monitoring started");
  runtime.spawn_blocking([this, &runtime, monitor] {
    if (current() != monitor) return;
    monitor->step();
    schedule(runtime, monitor);
  });
}

void MonitorSlot::schedule(framework::Runtime& runtime, std::shared_ptr<ClipboardMonitor> monitor) {
  std::weak_ptr<ClipboardMonitor> weak = monitor;
  runtime.after(kPollPause, [this, &runtime, weak] {
    runtime.spawn_blocking([this, &runtime, weak] {
      auto monitor = weak.lock();
      if (!monitor || current() != monitor) return;  // stopped or replaced: the loop ends
      monitor->step();
      schedule(runtime, monitor);
    });
  });
}

void MonitorSlot::stop() {
  {
    std::lock_guard lock(mu_);
    monitor_.reset();
  }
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
