// The native half of dictation: presses and releases of the dictation shortcut drive one state
// machine, Idle -> Recording -> Processing -> Idle. It mutes playback while recording, has the
// paste and screenshot targets captured, reports every change to the page of `main` as
// "recording-status-update", and in action mode captures the selected text when recording stops
// ("recording-completed"). The page records the microphone itself and ends each dictation with
// `mark_recording_complete`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/time.hpp"
#include "framework/app.hpp"

namespace tarvex::recording_manager {

enum class RecordingState { Idle, Recording, Processing };
// None (std::nullopt) while a dictation has not shown yet whether it is a tap or a hold.
enum class RecordingMode { PressToRecord, HoldToRecord };

std::string_view state_name(RecordingState state);  // "Idle", "Recording", "Processing"
std::string_view mode_name(RecordingMode mode);     // "PressToRecord", "HoldToRecord"

struct RecordingStatus {
  RecordingState state = RecordingState::Idle;
  std::optional<RecordingMode> mode;
  // Whole milliseconds since the press that started the dictation: a duration, not a clock time.
  std::optional<std::int64_t> start_time;
  bool operator==(const RecordingStatus&) const = default;
};
// {"state", "mode" (text or null), "start_time" (number or null)}.
Json to_json(const RecordingStatus& status);

inline constexpr auto kIgnorePressAfterStop = std::chrono::milliseconds(50);
inline constexpr auto kHoldThreshold = std::chrono::milliseconds(750);
inline constexpr auto kTapWithoutPress = std::chrono::milliseconds(100);
inline constexpr auto kTargetsFresh = std::chrono::milliseconds(100);
inline constexpr auto kSelectionDelay = std::chrono::milliseconds(100);
// A dictation the page never completes (its page crashed or hung) gets its playback back after
// this long in Processing; longer than the page's slowest road (recorder stop, speech segments,
// transcription and an AI action).
inline constexpr auto kProcessingRestoreAfter = std::chrono::seconds(200);

// What the manager calls on the rest of the program. Each may be called from any thread.
struct RecordingPorts {
  std::function<Result<>()> duck_playback;
  std::function<Result<>()> restore_playback;
  // Stores the paste target (the foreground window) and the screenshot target (the window under
  // the pointer).
  std::function<Result<>()> capture_window_targets;
  std::function<Result<std::string>()> capture_selected_text;
  std::function<bool()> action_mode;
  // With one hold of the lock of the last target capture: when it is none or more than 100 ms
  // before `now`, sets it to `now` and answers true; else false. None when the shared state that
  // holds it is not there.
  std::function<std::optional<bool>(SteadyTime now)> claim_target_capture;
  // Emits to window `main` when it exists; nothing otherwise. Failures are ignored.
  std::function<void(const std::string& event, Json payload)> emit_to_main;
};

// Thread-safe: five cells, each behind its own lock, held for one read or write at a time.
class RecordingManager : public std::enable_shared_from_this<RecordingManager> {
 public:
  // `time` and `runtime` must outlive the manager's tasks (the application's do).
  RecordingManager(framework::Runtime& runtime, RecordingPorts ports);

  void handle_recording_key_press();
  void handle_recording_key_release();
  void force_reset_recording();
  void mark_recording_complete();
  RecordingStatus get_recording_status() const;

 private:
  void start_recording();
  void stop_recording();
  void capture_targets_on_start();
  void emit_recording_status();
  SteadyTime now() const { return runtime_.time().steady_now(); }

  framework::Runtime& runtime_;
  RecordingPorts ports_;
  mutable std::mutex state_mu_, mode_mu_, press_mu_, stop_time_mu_, stop_called_mu_;
  RecordingState state_ = RecordingState::Idle;
  std::optional<RecordingMode> mode_;
  std::optional<SteadyTime> press_time_;
  std::optional<SteadyTime> stop_time_;
  bool stop_called_ = false;
  // Counts dictations, so the Processing watchdog of an old one does nothing.
  std::mutex watchdog_mu_;
  std::uint64_t dictation_ = 0;
  framework::TimerHandle watchdog_;
};

// The ports every program has: emits through the application; the rest left empty for the
// caller to fill (an empty port counts as failing, or as "not in action mode").
RecordingPorts app_ports(const framework::AppHandle& app);

// Creates the manager once per application and keeps it as managed state (a later call returns
// the first). Never fails.
std::shared_ptr<RecordingManager> init_recording_manager(const framework::AppHandle& app,
                                                         RecordingPorts ports);
// The manager, or null before init_recording_manager.
std::shared_ptr<RecordingManager> recording_manager(const framework::AppHandle& app);

// What the dictation shortcut runs: a task for the press or the release; nothing before the
// manager exists.
void handle_recording_key_press(const framework::AppHandle& app);
void handle_recording_key_release(const framework::AppHandle& app);

}  // namespace tarvex::recording_manager
