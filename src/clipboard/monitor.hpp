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
// How soon a read the clipboard refused (another application holds it open) is tried again.
inline constexpr Duration kBusyRetryPause = std::chrono::milliseconds(100);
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

// One per start. Thread-safe; steps run one at a time, on the runtime's blocking pool. Between
// changes it waits for the clipboard's word and costs nothing.
class ClipboardMonitor : public std::enable_shared_from_this<ClipboardMonitor> {
 public:
  explicit ClipboardMonitor(MonitorPorts ports);
  ~ClipboardMonitor();
  ClipboardMonitor(const ClipboardMonitor&) = delete;
  ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

  // Listens to the clipboard and takes the baseline. With `owner` (what keeps the runtime), the
  // monitor ends once that is gone; without, the runtime must outlive the watching. Does nothing
  // once ended.
  void watch(framework::Runtime& runtime, std::shared_ptr<const void> owner = nullptr);
  // Stops listening; nothing is reported after it returns, but a read under way may finish.
  void end();

  // Pauses are counted: the monitor reads again only when every pause has been resumed, so one
  // writer's resume never ends another's pause. The last resume looks at what changed meanwhile.
  void pause();
  void resume();
  unsigned pauses() const;

 private:
  // Reads the clipboard unless paused and reports a change. The first step only takes the
  // baseline. The clipboard is read only when its sequence number moved. False when the read
  // was refused, so the change still waits.
  bool step();
  // Runs a step soon; steps asked for while one runs are folded into one more after it.
  void request_step();
  void run_steps();

  MonitorPorts ports_;
  mutable std::mutex mu_;
  std::string last_;
  bool baseline_taken_ = false;
  unsigned pauses_ = 0;
  std::optional<std::uint64_t> seen_sequence_;
  // The runtime, and its owner when watched with one; `runtime_` only while the owner lives.
  framework::Runtime* runtime_ = nullptr;
  std::weak_ptr<const void> owner_;
  bool owned_ = false;
  std::uint64_t listener_ = 0;
  bool ended_ = false;
  bool stepping_ = false;  // a step is queued or running
  bool again_ = false;     // one more step after it
  framework::TimerHandle retry_;
};

// A pause of one monitor; resuming it after that monitor was replaced does nothing.
struct MonitorPause {
  std::weak_ptr<ClipboardMonitor> monitor;
};

// The process-wide slot: one running monitor at most. Lock order: the slot, then the monitor.
class MonitorSlot {
 public:
  // Replaces any monitor: the old one reports nothing more. `owner` as for `watch`.
  void start(framework::Runtime& runtime, MonitorPorts ports,
             std::shared_ptr<const void> owner = nullptr);
  void stop();
  MonitorPause pause();
  void resume(const MonitorPause& pause);
  // Pauses now and resumes after `delay` on the runtime's clock.
  void pause_for(framework::Runtime& runtime, Duration delay);
  std::shared_ptr<ClipboardMonitor> current() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<ClipboardMonitor> monitor_;
};

MonitorSlot& monitor_slot();

}  // namespace tarvex::clipboard
