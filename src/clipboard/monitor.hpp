// The clipboard monitor: reports each new copy of the user's, in its best form, as
// "clipboard-changed" to the main window; paused while the program writes the clipboard itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "framework/runtime.hpp"
#include "platform/clipboard.hpp"
#include "platform/geometry.hpp"

namespace tarvex::clipboard {

inline constexpr std::string_view kTarget = "tarvex_lib::clipboard";
inline constexpr Duration kPollPause = std::chrono::milliseconds(100);
// How long image copies and region screenshots keep the monitor paused after their write.
inline constexpr Duration kImageWritePause = std::chrono::milliseconds(750);

// What the monitor reaches outside itself.
struct MonitorPorts {
  std::shared_ptr<platform::Clipboard> clipboard;
  // The pointer in physical pixels; null when it cannot be read.
  std::function<std::optional<platform::Point>()> cursor;
  // Sends "clipboard-changed" with the payload to `main` when that window exists.
  std::function<void(const Json& payload)> emit;
};

// One per start. Thread-safe; steps run one at a time.
class ClipboardMonitor {
 public:
  explicit ClipboardMonitor(MonitorPorts ports);

  // Reads the clipboard unless paused and reports a change. The first step only takes the
  // baseline. The clipboard is read only when its sequence number moved, and never while paused.
  void step();

  // Pauses are counted: the monitor reads again only when every pause has been resumed, so one
  // writer's resume never ends another's pause.
  void pause();
  void resume();
  unsigned pauses() const;

 private:
  MonitorPorts ports_;
  mutable std::mutex mu_;
  std::string last_;
  bool baseline_taken_ = false;
  unsigned pauses_ = 0;
  std::optional<std::uint64_t> seen_sequence_;
};

// A pause of one monitor; resuming it after that monitor was replaced does nothing.
struct MonitorPause {
  std::weak_ptr<ClipboardMonitor> monitor;
};

// The process-wide slot: one running monitor at most. Lock order: the slot, then the monitor.
class MonitorSlot {
 public:
  // Replaces any monitor: the old one reports nothing more. Steps run on the runtime's blocking
  // pool, each 100 ms after the last one ended.
  void start(framework::Runtime& runtime, MonitorPorts ports);
  void stop();
  MonitorPause pause();
  void resume(const MonitorPause& pause);
  // Pauses now and resumes after `delay` on the runtime's clock.
  void pause_for(framework::Runtime& runtime, Duration delay);
  std::shared_ptr<ClipboardMonitor> current() const;

 private:
  void schedule(framework::Runtime& runtime, std::shared_ptr<ClipboardMonitor> monitor);

  mutable std::mutex mu_;
  std::shared_ptr<ClipboardMonitor> monitor_;
};

MonitorSlot& monitor_slot();

}  // namespace tarvex::clipboard
