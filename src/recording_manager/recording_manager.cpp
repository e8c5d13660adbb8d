// The recording manager.
#include "recording_manager/recording_manager.hpp"

#include <cstdio>

#include "framework/log.hpp"

namespace tarvex::recording_manager {

namespace {

constexpr const char* kTarget = "tarvex_lib::recording_manager";

// Flushed line by line, so the output shows up at once even when stdout is a pipe or a file, where
// it would otherwise wait in a buffer.
void print(const std::string& line) {
  std::printf("🎙️ RECORDING_MANAGER: %s\n", line.c_str());
  std::fflush(stdout);
}

// Cuts off the fraction toward zero: 1,999 microseconds give 1.
std::int64_t whole_ms(Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Milliseconds since the clock's own epoch: good for comparing two printed lines, not as a time of
// day.
std::string instant_text(SteadyTime t) {
  return std::to_string(whole_ms(t.time_since_epoch())) + "ms";
}

// Returns a copy made under the lock, so the caller works on a snapshot that another task may
// already have changed. A read followed by a write is two separate locks; where a check and a
// change must be one step, as for stop_called_, the mutex is held across both.
template <class T>
T read(std::mutex& mu, const T& value) {
  std::lock_guard lock(mu);
  return value;
}
// The value has a type of its own so that std::nullopt can be written to an optional cell.
template <class T, class V>
void write(std::mutex& mu, T& cell, V value) {
  std::lock_guard lock(mu);
  cell = std::move(value);
}

}  // namespace

// These names reach the page through to_json and must match the ones in the type text of the
// get_recording_status command.
std::string_view state_name(RecordingState state) {
  switch (state) {
    case RecordingState::Idle:
      return "Idle";
    case RecordingState::Recording:
      return "Recording";
    case RecordingState::Processing:
      return "Processing";
  }
  // Reached just for a value outside the enum. The switch has no default, so a compiler can warn
  // when a new state is not handled.
  return "Idle";
}

std::string_view mode_name(RecordingMode mode) {
  return mode == RecordingMode::PressToRecord ? "PressToRecord" : "HoldToRecord";
}

// An absent mode or start time is written as null, so all three keys are present in each status.
Json to_json(const RecordingStatus& status) {
  return Json{{"state", state_name(status.state)},
              {"mode", status.mode ? Json(mode_name(*status.mode)) : Json(nullptr)},
              {"start_time", status.start_time ? Json(*status.start_time) : Json(nullptr)}};
}

// The manager must be owned by a shared_ptr, as init_recording_manager makes it: starting and
// stopping call shared_from_this to keep it alive in their tasks, and that throws for an object
// without such an owner.
RecordingManager::RecordingManager(framework::Runtime& runtime, RecordingPorts ports)
    : runtime_(runtime), ports_(std::move(ports)) {}

// A press starts, stops or resets, depending on the state. Whether a recording was started by a
// tap or a hold is not known here; the release decides it.
void RecordingManager::handle_recording_key_press() {
  print("Key press event received");
  const RecordingState state = read(state_mu_, state_);
  print("Current state: " + std::string(state_name(state)));
  switch (state) {
    case RecordingState::Processing:
      framework::log_warn(kTarget,
                          "Key press while Processing — force resetting stuck recording state");
      // This press just resets; it takes another one to start recording.
      force_reset_recording();
      return;
    case RecordingState::Recording:
      // The mode is empty until the first release, so repeated press events from a key still held
      // down do nothing. After a short tap the mode is PressToRecord, and the next press stops. In
      // hold mode the release does the stopping.
      if (read(mode_mu_, mode_) == RecordingMode::PressToRecord) stop_recording();
      return;
    case RecordingState::Idle: {
      const SteadyTime at = now();
      const auto stopped = read(stop_time_mu_, stop_time_);
      // A press that follows a stop too closely is dropped, the limit itself included.
      if (stopped && at - *stopped <= kIgnorePressAfterStop) return;
      // Stored before start_recording, because the status sent from there takes its start time
      // from this value.
      write(press_mu_, press_time_, at);
      start_recording();
      return;
    }
  }
}

// Measures how long the key was down and derives the mode from it: a hold ends the recording now,
// a tap leaves it running until the next press.
void RecordingManager::handle_recording_key_release() {
  print("Key release event received");
  const SteadyTime at = now();
  Duration held_for = kTapWithoutPress;
  if (auto pressed = read(press_mu_, press_time_)) {
    // `at` was taken before press_time_ was read, so a press stored in between could lie later;
    // the negative span then becomes zero and counts as a tap.
    held_for = std::max(Duration::zero(), at - *pressed);
    print("Press time was set at: " + instant_text(*pressed) + ", now: " + instant_text(at) +
          ", duration: " + std::to_string(whole_ms(held_for)) + "ms");
  } else {
    print("⚠️ No press time recorded! Using default short duration");
  }
  const bool held = held_for >= kHoldThreshold;
  const RecordingMode mode = held ? RecordingMode::HoldToRecord : RecordingMode::PressToRecord;
  framework::log_debug(kTarget, "Determined recording mode: " + std::string(mode_name(mode)) +
                                    " (held for " + std::to_string(whole_ms(held_for)) + "ms)");
  write(mode_mu_, mode_, mode);
  // The state matters because a press that stops a recording leaves press_time_ alone. Tap at 0 s,
  // press again at 5 s, release at 5.1 s: the span is 5.1 s and can pass for a hold, but the state
  // is no longer Recording, so nothing is stopped twice.
  if (held && read(state_mu_, state_) == RecordingState::Recording) {
    print("Hold-to-record stop on release");
    stop_recording();
  }
}

void RecordingManager::start_recording() {
  print("Starting recording");
  // A port that isn't set counts as success, and a failure is just logged: recording goes on with
  // playback at its old volume.
  if (auto ducked = ports_.duck_playback ? ports_.duck_playback() : Result<>{}; !ducked)
    framework::log_warn(kTarget, "audio ducking failed on start: " + ducked.error());
  write(state_mu_, state_, RecordingState::Recording);
  // Clears the mode of the last recording; left in place, an old PressToRecord would let a
  // repeated press event stop the new one at once.
  write(mode_mu_, mode_, std::nullopt);
  // Runs as a task of its own that holds the manager alive through `self`.
  runtime_.spawn([self = shared_from_this()] { self->capture_targets_on_start(); });
  emit_recording_status();
}

void RecordingManager::capture_targets_on_start() {
  if (!ports_.claim_target_capture) return;
  auto claimed = ports_.claim_target_capture(now());
  if (!claimed || !*claimed) return;  // no shared state, or the targets are fresh
  // A port that isn't set is turned into an error, so both kinds of failure end in the same log
  // line.
  auto captured = ports_.capture_window_targets ? ports_.capture_window_targets()
                                                : Result<>(fail("no window-target capture"));
  if (!captured)
    framework::log_error(kTarget, "Failed to capture window targets: " + captured.error());
}

void RecordingManager::stop_recording() {
  {
    // The check and the change happen under one lock, so of two simultaneous calls just one goes
    // on. The flag stays set until mark_recording_complete or force_reset_recording clears it.
    std::lock_guard lock(stop_called_mu_);
    if (stop_called_) {
      framework::log_warn(kTarget, "stop_recording() already called, skipping duplicate");
      return;
    }
    stop_called_ = true;
  }
  write(state_mu_, state_, RecordingState::Processing);
  write(stop_time_mu_, stop_time_, now());
  {
    // A page that never completes this dictation must not leave playback muted for good.
    std::lock_guard lock(watchdog_mu_);
    watchdog_.cancel();
    // The timer carries the number of its dictation, raised under the same lock. If a later stop
    // has raised it from 4 to 5, a callback still holding 4 finds the difference and returns
    // without touching playback.
    watchdog_ = runtime_.after(
        kProcessingRestoreAfter, [self = shared_from_this(), dictation = ++dictation_] {
          {
            std::lock_guard lock(self->watchdog_mu_);
            if (self->dictation_ != dictation) return;
          }
          // Completing or resetting does not cancel the timer; it leaves the state Idle, and this
          // check turns the late callback into nothing.
          if (read(self->state_mu_, self->state_) != RecordingState::Processing) return;
          framework::log_warn(kTarget,
                              "dictation never completed; restoring "
                              "playback");
          // Restores playback alone. The state stays Processing, so the next key press takes the
          // reset path.
          if (self->ports_.restore_playback) (void)self->ports_.restore_playback();
        });
  }
  emit_recording_status();  // the page sees Processing before any selection capture starts
  // Outside action mode the stop ends here and no "recording-completed" event is sent.
  if (!ports_.action_mode || !ports_.action_mode()) return;
  framework::log_debug(kTarget, "Action mode active, capturing selected text...");
  runtime_.after(kSelectionDelay, [self = shared_from_this()] {
    // Stays empty when the capture fails; the event is sent even so, with an empty selected_text.
    std::string text;
    auto captured = self->ports_.capture_selected_text
                        ? self->ports_.capture_selected_text()
                        : Result<std::string>(fail("no selection capture"));
    if (captured) {
      text = std::move(*captured);
    } else {
      framework::log_error(kTarget, "Failed to capture selected text: " + captured.error());
    }
    // The selection is the user's text: only its size goes to the log.
    framework::log_debug(kTarget,
                         text.empty()
                             ? std::string("Captured selected text: (empty)")
                             : "Captured selected text: " + std::to_string(text.size()) + " bytes");
    framework::log_debug(kTarget, "Sending to frontend - recording-completed with " +
                                      std::to_string(text.size()) + " chars");
    if (self->ports_.emit_to_main)
      self->ports_.emit_to_main("recording-completed", Json{{"selected_text", text}});
  });
}

// Returns to Idle from any state and forgets the mode and the press. stop_time_ is kept, so a
// press right after a recent stop is still ignored. A failed restore is logged and doesn't hold up
// the reset.
void RecordingManager::force_reset_recording() {
  if (auto restored = ports_.restore_playback ? ports_.restore_playback() : Result<>{}; !restored)
    framework::log_warn(kTarget,
                        "audio ducking restore failed on force reset: " + restored.error());
  write(state_mu_, state_, RecordingState::Idle);
  write(mode_mu_, mode_, std::nullopt);
  write(press_mu_, press_time_, std::nullopt);
  write(stop_called_mu_, stop_called_, false);
  emit_recording_status();
}

// The normal end of a dictation. Unlike the forced reset it keeps the mode and the press time, so
// the status sent from here still reports them.
void RecordingManager::mark_recording_complete() {
  if (auto restored = ports_.restore_playback ? ports_.restore_playback() : Result<>{}; !restored)
    framework::log_warn(kTarget, "audio ducking restore failed on complete: " + restored.error());
  write(state_mu_, state_, RecordingState::Idle);
  // Without this, the next stop_recording would be skipped as a duplicate.
  write(stop_called_mu_, stop_called_, false);
  emit_recording_status();
}

RecordingStatus RecordingManager::get_recording_status() const {
  // Takes all three locks together, without risk of deadlock, so state, mode and press time belong
  // to the same moment.
  std::scoped_lock lock(state_mu_, mode_mu_, press_mu_);
  RecordingStatus status{state_, mode_, std::nullopt};
  // The time passed since the press, not a clock time: pressed at 10,000 ms and asked at 12,500
  // ms, it is 2,500.
  if (press_time_) status.start_time = whole_ms(now() - *press_time_);
  return status;
}

// Reads the status afresh, which locks the state, mode and press mutexes. They are not recursive,
// so a caller must hold none of them.
void RecordingManager::emit_recording_status() {
  if (ports_.emit_to_main)
    ports_.emit_to_main("recording-status-update", to_json(get_recording_status()));
}

// Sets just the port that sends events. The others stay empty, so a manager made with these ports
// skips ducking, window targets and action mode.
RecordingPorts app_ports(const framework::AppHandle& app) {
  RecordingPorts ports;
  // Holds the application weakly: the application keeps the manager, which keeps this function, so
  // a strong reference would form a cycle that is never freed.
  ports.emit_to_main = [weak = framework::WeakApp(app)](const std::string& event, Json payload) {
    auto app = weak.lock();
    if (app && app->window("main")) (void)app->emit_to("main", event, std::move(payload));
  };
  return ports;
}

std::shared_ptr<RecordingManager> init_recording_manager(const framework::AppHandle& app,
                                                         RecordingPorts ports) {
  // A second call returns the manager already there and drops the ports it was given.
  if (auto existing = recording_manager(app)) return existing;
  app.manage(std::make_shared<RecordingManager>(app.runtime(), std::move(ports)));
  return recording_manager(app);
}

// Null until init_recording_manager has run. The result shares ownership, so tasks can hold on to
// it.
std::shared_ptr<RecordingManager> recording_manager(const framework::AppHandle& app) {
  auto* manager = app.try_state<RecordingManager>();
  return manager ? manager->shared_from_this() : nullptr;
}

// Hands the press to the runtime, or ignores it when there is no manager. The handler reads the
// clock when its task runs, so any wait before that shifts the measured times.
void handle_recording_key_press(const framework::AppHandle& app) {
  if (auto manager = recording_manager(app))
    app.runtime().spawn([manager] { manager->handle_recording_key_press(); });
}

void handle_recording_key_release(const framework::AppHandle& app) {
  if (auto manager = recording_manager(app))
    app.runtime().spawn([manager] { manager->handle_recording_key_release(); });
}

}  // namespace tarvex::recording_manager
