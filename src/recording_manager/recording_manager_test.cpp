// The dictation state machine on virtual time, with recording fakes of what it calls: a table of
// runs with the statuses each emits and the calls each makes, then the fine points.
#include "recording_manager/recording_manager.hpp"

#include <gtest/gtest.h>

#include "framework/testing/module_app.hpp"

namespace tarvex::recording_manager {
namespace {

using namespace std::chrono_literals;

// Fixture shared by the tests here. The fakes append their names to calls_, and the page keeps the
// events it receives; calls() and statuses() hand out just what is new since their last use. An
// assertion therefore covers the stretch since the previous look, and a test drops setup noise by
// calling one of them and ignoring the result.
class Manager : public ::testing::Test {
 protected:
  // The window list is a parameter so that a derived fixture can build an application without
  // `main`.
  explicit Manager(std::vector<std::string> windows = {"main"})
      : app_({.windows = std::move(windows)}) {
    // Listening goes through the page, so it is skipped when the application has no `main` window.
    if (app_.handle().window("main")) {
      app_.page().listen("recording-status-update");
      app_.page().listen("recording-completed");
    }
    // app_ports supplies the emitter to `main`, so statuses travel through the application's real
    // event path; the ports it leaves empty are filled below.
    ports_ = app_ports(app_.handle());
    ports_.duck_playback = [this] { return call("duck", duck_fails_); };
    ports_.restore_playback = [this] { return call("restore", restore_fails_); };
    ports_.capture_window_targets = [this] { return call("targets", false); };
    ports_.capture_selected_text = [this]() -> Result<std::string> {
      if (auto c = call("selection", selection_fails_); !c) return fail(c.error());
      return selection_;
    };
    ports_.action_mode = [this] { return action_mode_; };
    // Keeps the rule of the real port: a capture exactly 100 ms old still counts as fresh, one 101
    // ms old is claimed again. A refusal leaves last_capture_ alone, so repeated presses cannot
    // keep an old capture fresh. The lock makes the look and the update one step when two threads
    // press together.
    ports_.claim_target_capture = [this](SteadyTime now) -> std::optional<bool> {
      std::lock_guard lock(mu_);
      if (last_capture_ && now - *last_capture_ <= kTargetsFresh) return false;
      last_capture_ = now;
      return true;
    };
  }
  // The name is logged before the failure is returned, so a failing call shows up in calls() like
  // a successful one.
  Result<> call(const std::string& what, bool fails) {
    std::lock_guard lock(mu_);
    calls_.push_back(what);
    if (fails) return fail(what + " failed");
    return {};
  }
  // The manager gets its own copy of ports_, but the fakes reach the fixture through `this`: flags
  // such as selection_fails_ still take effect when changed after make(), while replacing a port
  // in ports_ would not.
  std::shared_ptr<RecordingManager> make() {
    return std::make_shared<RecordingManager>(app_.handle().runtime(), ports_);
  }
  std::vector<std::string> calls() {
    // Work the manager has posted must finish before the log is read. Settling comes before the
    // lock because the fakes take the same mutex.
    app_.settle();
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }
  // The statuses sent since the last look, as "State/Mode/start_time" ("-" for null).
  std::vector<std::string> statuses() {
    app_.settle();
    std::vector<std::string> out;
    auto received = app_.page().received();
    // received() returns the whole log each time, so seen_ marks where the previous look ended.
    for (std::size_t i = seen_; i < received.size(); ++i) {
      const auto& e = received[i];
      if (e.name == "recording-completed") {
        out.push_back("completed:" + e.payload.at("selected_text").get<std::string>());
        continue;
      }
      const auto& p = e.payload;
      out.push_back(
          p.at("state").get<std::string>() + "/" +
          (p.at("mode").is_null() ? "-" : p.at("mode").get<std::string>()) + "/" +
          (p.at("start_time").is_null() ? "-" : std::to_string(p.at("start_time").get<long>())));
    }
    seen_ = received.size();
    return out;
  }

  framework::testing::ModuleApp app_;
  RecordingPorts ports_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::optional<SteadyTime> last_capture_;
  bool duck_fails_ = false, restore_fails_ = false, selection_fails_ = false;
  bool action_mode_ = false;
  std::string selection_ = "the selected words";
  std::size_t seen_ = 0;
};

// One step of a run: what happens, after how long.
enum class Do { Press, Release, Complete, ForceReset };
// after_ms counts from the previous step, not from the start of the run: steps of 0, 749 and 300
// put the third at 1049 ms.
struct Step {
  int after_ms;
  Do what;
};

TEST_F(Manager, RunsOfTheStateMachine) {
  // Times in the statuses count from the press that started the dictation. In the tap run the
  // second press stops at 749 + 300 = 1049 ms; its release at 1149 ms is still measured from the
  // first press, so the mode turns to HoldToRecord without a status of its own and first shows in
  // the Idle one. In the 50 ms run the stop is at 800, the ignored press at 850 and the accepted
  // one at 851.
  struct Case {
    const char* run;
    std::vector<Step> steps;
    std::vector<std::string> statuses;
    std::vector<std::string> calls;
    // Read after the last step, with the duration worked out at that moment: the undecided run
    // emitted 0 at its press but reads 10 here.
    RecordingStatus last;
  } cases[] = {
      {"hold to record: a release at 750 ms stops",
       {{0, Do::Press}, {750, Do::Release}, {40, Do::Complete}},
       {"Recording/-/0", "Processing/HoldToRecord/750", "Idle/HoldToRecord/790"},
       {"duck", "targets", "restore"},
       {RecordingState::Idle, RecordingMode::HoldToRecord, 790}},
      {"press to record: a tap at 749 ms, the next press stops, its release counts from the first",
       {{0, Do::Press},
        {749, Do::Release},
        {300, Do::Press},
        {100, Do::Release},
        {10, Do::Complete}},
       {"Recording/-/0", "Processing/PressToRecord/1049", "Idle/HoldToRecord/1159"},
       {"duck", "targets", "restore"},
       {RecordingState::Idle, RecordingMode::HoldToRecord, 1159}},
      {"a press 50 ms after a stop is ignored, one 51 ms after starts",
       {{0, Do::Press}, {800, Do::Release}, {10, Do::Complete}, {40, Do::Press}, {1, Do::Press}},
       {"Recording/-/0", "Processing/HoldToRecord/800", "Idle/HoldToRecord/810", "Recording/-/0"},
       {"duck", "targets", "restore", "duck", "targets"},
       {RecordingState::Recording, std::nullopt, 0}},
      {"a press while Processing force-resets",
       {{0, Do::Press}, {900, Do::Release}, {5000, Do::Press}},
       {"Recording/-/0", "Processing/HoldToRecord/900", "Idle/-/-"},
       {"duck", "targets", "restore"},
       {RecordingState::Idle, std::nullopt, std::nullopt}},
      {"a release with no press counts as a tap",
       {{0, Do::Release}},
       {},
       {},
       {RecordingState::Idle, RecordingMode::PressToRecord, std::nullopt}},
      {"a press while recording undecided does nothing",
       {{0, Do::Press}, {10, Do::Press}},
       {"Recording/-/0"},
       {"duck", "targets"},
       {RecordingState::Recording, std::nullopt, 10}},
      {"cancel: the page's force reset while recording",
       {{0, Do::Press}, {200, Do::ForceReset}},
       {"Recording/-/0", "Idle/-/-"},
       {"duck", "targets", "restore"},
       {RecordingState::Idle, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto m = make();
    // The capture time belongs to the fixture, not to the manager, so it would leak between runs.
    // The undecided run captures at its start and ends 10 ms later; without the reset, the cancel
    // run's press would find those targets fresh and its "targets" call would be missing.
    last_capture_.reset();
    for (const auto& step : c.steps) {
      // Time moves before the action, so timers due within the wait run ahead of the step.
      app_.advance(std::chrono::milliseconds(step.after_ms));
      switch (step.what) {
        case Do::Press:
          m->handle_recording_key_press();
          break;
        case Do::Release:
          m->handle_recording_key_release();
          break;
        case Do::Complete:
          m->mark_recording_complete();
          break;
        case Do::ForceReset:
          m->force_reset_recording();
          break;
      }
    }
    EXPECT_EQ(statuses(), c.statuses) << c.run;
    EXPECT_EQ(calls(), c.calls) << c.run;
    EXPECT_EQ(m->get_recording_status(), c.last) << c.run;
  }
}

TEST_F(Manager, TwoStopsTogetherEmitProcessingAndCaptureOnce) {
  action_mode_ = true;
  // Repeated because one run exercises a single interleaving of the two threads.
  for (int run = 0; run < 30; ++run) {
    auto m = make();
    m->handle_recording_key_press();
    app_.advance(100ms);
    m->handle_recording_key_release();  // a tap: the next press stops
    app_.advance(800ms);
    (void)calls();
    (void)statuses();
    // A press and a held release, together: either may stop; a press that comes after the stop
    // resets, as any press in Processing does.
    std::thread press([&] { m->handle_recording_key_press(); });
    // At 900 ms both calls have grounds to stop: the press because the tap chose PressToRecord,
    // the release because it is past the 750 ms threshold.
    std::thread release([&] { m->handle_recording_key_release(); });
    press.join();
    release.join();
    // The selection is captured only after this delay, so a second capture would also have
    // appeared by now.
    app_.advance(kSelectionDelay);
    auto sent = statuses();
    // The mode in the status depends on which thread got there first, so either text is accepted,
    // but together they must occur once.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Processing/PressToRecord/900") +
                  std::count(sent.begin(), sent.end(), "Processing/HoldToRecord/900"),
              1);
    auto made = calls();
    EXPECT_EQ(std::count(made.begin(), made.end(), "selection"), 1);
    m->force_reset_recording();
    app_.advance(1s);
    (void)calls();
    (void)statuses();
  }
}

TEST_F(Manager, ActionModeSendsProcessingBeforeTheSelectionAndAFailedCaptureAsEmpty) {
  action_mode_ = true;
  auto m = make();
  m->handle_recording_key_press();
  app_.advance(800ms);
  m->handle_recording_key_release();
  // Processing reaches the page at the stop itself, without waiting for the selection.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Recording/-/0", "Processing/HoldToRecord/800"}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"duck", "targets"}));
  app_.advance(99ms);
  EXPECT_TRUE(calls().empty());  // the selection waits 100 ms
  app_.advance(1ms);
  EXPECT_EQ(calls(), std::vector<std::string>{"selection"});
  EXPECT_EQ(statuses(), std::vector<std::string>{"completed:the selected words"});

  // Back to Idle first; a press during Processing would reset instead of starting the second
  // dictation.
  m->mark_recording_complete();
  selection_fails_ = true;
  app_.advance(1s);
  m->handle_recording_key_press();
  app_.advance(800ms);
  m->handle_recording_key_release();
  app_.advance(kSelectionDelay);
  auto sent = statuses();
  ASSERT_FALSE(sent.empty());
  // A failed capture still sends the event, with empty text, so the page is not left waiting for
  // it.
  EXPECT_EQ(sent.back(), "completed:");
}

// Playback calls that fail must leave the same three statuses as calls that succeed. Idle repeats
// 800 because no virtual time passes between the release and the completion.
TEST_F(Manager, FailuresOfWhatItCallsNeverStopATransition) {
  duck_fails_ = restore_fails_ = true;
  auto m = make();
  m->handle_recording_key_press();
  app_.advance(800ms);
  m->handle_recording_key_release();
  m->mark_recording_complete();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Recording/-/0", "Processing/HoldToRecord/800",
                                                  "Idle/HoldToRecord/800"}));
}

// The presses fall at 0, 100 and 111 ms. The second finds the capture exactly 100 ms old and
// reuses it; the third is still measured from 0, since the refused claim did not move the mark,
// and captures again. Ducking and restoring happen for each dictation regardless.
TEST_F(Manager, TargetsCapturedWithin100msAreFresh) {
  auto m = make();
  m->handle_recording_key_press();
  app_.advance(10ms);
  m->force_reset_recording();
  app_.advance(90ms);
  m->handle_recording_key_press();
  app_.advance(10ms);
  m->force_reset_recording();
  app_.advance(1ms);
  m->handle_recording_key_press();
  EXPECT_EQ(calls(), (std::vector<std::string>{"duck", "targets", "restore", "duck", "restore",
                                               "duck", "targets"}));
}

TEST_F(Manager, ADictationThePageNeverCompletesGetsItsPlaybackBack) {
  auto m = make();
  m->handle_recording_key_press();
  app_.advance(800ms);
  m->handle_recording_key_release();
  (void)calls();
  // One millisecond short of the limit, to pin the exact moment of the restore.
  app_.advance(kProcessingRestoreAfter - 1ms);
  EXPECT_TRUE(calls().empty());
  app_.advance(1ms);
  EXPECT_EQ(calls(), std::vector<std::string>{"restore"});
  EXPECT_EQ(m->get_recording_status().state, RecordingState::Processing);  // the next press resets

  // A completed dictation is left alone.
  m->mark_recording_complete();
  app_.advance(1s);
  m->handle_recording_key_press();
  app_.advance(800ms);
  m->handle_recording_key_release();
  m->mark_recording_complete();
  (void)calls();
  // The second dictation was completed, so its playback is already restored; another restore after
  // the full wait would mean its watchdog outlived it.
  app_.advance(kProcessingRestoreAfter);
  EXPECT_TRUE(calls().empty());
}

TEST_F(Manager, CommandsAndShortcutEntriesBeforeAndAfterInit) {
  const auto app = app_.handle();
  handle_recording_key_press(app);  // nothing: no manager yet
  app_.settle();
  EXPECT_EQ(recording_manager(app), nullptr);
  auto m = init_recording_manager(app, ports_);
  // The second call passes empty ports, which must be dropped along with the request for a new
  // manager.
  EXPECT_EQ(init_recording_manager(app, {}), m);  // never replaced
  handle_recording_key_press(app);
  app_.settle();
  EXPECT_EQ(m->get_recording_status().state, RecordingState::Recording);
  // Exactly the hold threshold, so the release stops the recording rather than counting as a tap.
  app_.advance(750ms);
  handle_recording_key_release(app);
  app_.settle();
  EXPECT_EQ(m->get_recording_status().state, RecordingState::Processing);
}

// Same fakes, but an application with no windows at all, so there is no page to receive events.
class ManagerWithoutMain : public Manager {
 protected:
  ManagerWithoutMain() : Manager({}) {}
};

// The manager must not depend on a listener: the selection is still captured, and the duration
// reads 800 + 100 = 900 ms after the selection delay.
TEST_F(ManagerWithoutMain, StatesChangeButNothingIsSent) {
  action_mode_ = true;
  auto m = make();
  m->handle_recording_key_press();
  app_.advance(800ms);
  m->handle_recording_key_release();
  app_.advance(kSelectionDelay);
  EXPECT_EQ(m->get_recording_status(),
            (RecordingStatus{RecordingState::Processing, RecordingMode::HoldToRecord, 900}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"duck", "targets", "selection"}));
}

}  // namespace
}  // namespace tarvex::recording_manager
