// Runs of a dictation as the shortcut and the page drive it, with every event the page of `main`
// receives and the playback device's mute after each step.
#include <gtest/gtest.h>

#include "audio_ducking/audio_ducking.hpp"
#include "framework/testing/module_app.hpp"
#include "lib/core_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/lifecycle.hpp"
#include "mouse_wheel_hook/mouse_wheel_hook.hpp"
#include "platform/sim/sim_mouse_hooks.hpp"
#include "platform/sim/sim_playback.hpp"
#include "recording_manager/recording_manager.hpp"

namespace tarvex {
namespace {

using namespace std::chrono_literals;

class Dictation : public ::testing::Test {
 protected:
  Dictation()
      : app_({.services =
                  [this](platform::Services& s) {
                    s.mouse_hooks(hooks_);
                    s.playback_mute(device_);
                  },
              .build =
                  [](framework::AppBuilder& b) {
                    b.manage(lib::default_app_state());
                    b.manage(std::make_shared<mouse_wheel_hook::WheelCapture>());
                    b.invoke_handler(&lib::invoke_handler, &lib::runs_as_task);
                  }}) {
    // What set-up does for dictation.
    audio_ducking::init_playback_ducking(app_.handle());
    recording_manager::init_recording_manager(app_.handle(), lib::recording_ports(app_.handle()));
    for (const char* e : {"recording-status-update", "recording-completed", "recording-wheel"})
      app_.page().listen(e);
  }

  // Events since the last look: statuses as "State/Mode", wheel reports as "wheel up".
  std::vector<std::string> events() {
    // Lets pending work finish first, so the events a step causes are counted for that step and
    // not for the next one.
    app_.settle();
    std::vector<std::string> out;
    auto received = app_.page().received();
    // received() holds the whole history, so reading starts at the first event not yet reported.
    for (std::size_t i = seen_; i < received.size(); ++i) {
      const auto& e = received[i];
      if (e.name == "recording-wheel") {
        out.push_back("wheel " + e.payload.at("direction").get<std::string>());
      } else if (e.name == "recording-status-update") {
        // A null mode is written as "-", so state "Recording" without a mode becomes
        // "Recording/-".
        out.push_back(
            e.payload.at("state").get<std::string>() + "/" +
            (e.payload.at("mode").is_null() ? "-" : e.payload.at("mode").get<std::string>()));
      } else {
        // Any other event appears under its own name, so an unexpected one breaks the comparison
        // instead of passing unseen.
        out.push_back(e.name);
      }
    }
    seen_ = received.size();
    return out;
  }
  // Polls in real time, up to 1000 sleeps of 1 ms, while app_.advance moves the application's
  // clock. A timeout is not reported here; the steps that follow show it through their events.
  void wait_hook(std::size_t n) {
    for (int i = 0; i < 1000 && hooks_->installed_hooks() != n; ++i)
      std::this_thread::sleep_for(1ms);
  }

  std::shared_ptr<platform::sim::SimMouseHooks> hooks_ =
      std::make_shared<platform::sim::SimMouseHooks>();
  std::shared_ptr<platform::sim::SimPlaybackMute> device_ =
      std::make_shared<platform::sim::SimPlaybackMute>();
  // Declared after the simulated hooks and device because its services callback uses both; members
  // are built in this order and destroyed in reverse.
  framework::testing::ModuleApp app_;
  std::size_t seen_ = 0;
};

enum class Do { Press, Release, WheelUp, WheelDown, Command };
struct Step {
  // The gap since the previous step: the clock moves first and the action follows.
  int after_ms;
  Do what;
  const char* command = "";
  // What the page receives because of this step, and whether playback is muted after it.
  std::vector<std::string> events;
  bool muted;
};

TEST_F(Dictation, RunsAsTheShortcutAndThePageDriveThem) {
  // In the first run the third wheel turn is 300 ms after the last reported one, past the 280 ms
  // limit, so it is reported. A release after 800 ms or more ends a hold, while one after 120 ms
  // leaves the recording on until the next press. Completion reports "Idle/HoldToRecord" even
  // after press-to-record; a forced reset reports "Idle/-". In the last run one restore undoes
  // both the page's duck and the manager's, so ducks are not counted.
  struct Case {
    const char* run;
    std::vector<Step> steps;
  } cases[] = {
      {"hold to record, the wheel switching to action mode and back",
       {{0, Do::Press, "", {"Recording/-"}, true},
        {10, Do::Command, "start_recording_wheel_capture", {}, true},
        {100, Do::WheelUp, "", {"wheel up"}, true},
        {100, Do::WheelDown, "", {}, true},  // within 280 ms of the last report
        {200, Do::WheelDown, "", {"wheel down"}, true},
        {400, Do::Release, "", {"Processing/HoldToRecord"}, true},
        {0, Do::Command, "stop_recording_wheel_capture", {}, true},
        {0, Do::WheelUp, "", {}, true},  // no hook any more
        {900, Do::Command, "mark_recording_complete", {"Idle/HoldToRecord"}, false}}},
      {"press to record: a tap, then a second press stops",
       {{0, Do::Press, "", {"Recording/-"}, true},
        {120, Do::Release, "", {}, true},
        {3000, Do::Press, "", {"Processing/PressToRecord"}, true},
        {90, Do::Release, "", {}, true},
        {500, Do::Command, "mark_recording_complete", {"Idle/HoldToRecord"}, false}}},
      {"force reset: a press while the page never finished",
       {{0, Do::Press, "", {"Recording/-"}, true},
        {800, Do::Release, "", {"Processing/HoldToRecord"}, true},
        {5000, Do::Press, "", {"Idle/-"}, false}}},
      {"cancel: the page gives up while recording and forces a reset",
       {{0, Do::Press, "", {"Recording/-"}, true},
        {300, Do::Command, "force_reset_recording", {"Idle/-"}, false},
        {100, Do::Release, "", {}, false}}},
      {"the page's own duck and restore around the manager's",
       {{0, Do::Command, "duck_system_volume", {}, true},
        {0, Do::Press, "", {"Recording/-"}, true},
        {900, Do::Release, "", {"Processing/HoldToRecord"}, true},
        {0, Do::Command, "restore_system_volume", {}, false},
        {0, Do::Command, "mark_recording_complete", {"Idle/HoldToRecord"}, false}}},
  };
  // The runs share one application, so each has to end idle and unmuted for the next to start from
  // the same state.
  for (const auto& c : cases) {
    for (const auto& step : c.steps) {
      app_.advance(std::chrono::milliseconds(step.after_ms));
      switch (step.what) {
        case Do::Press:
          recording_manager::handle_recording_key_press(app_.handle());
          break;
        case Do::Release:
          recording_manager::handle_recording_key_release(app_.handle());
          break;
        // The wheel call's result is dropped, because one step turns the wheel after capture has
        // stopped and expects no event.
        case Do::WheelUp:
          (void)hooks_->wheel(120);
          break;
        case Do::WheelDown:
          (void)hooks_->wheel(-120);
          break;
        case Do::Command: {
          auto answer = app_.page().call(step.command);
          // A refused command ends the whole test, since later steps depend on the state it should
          // have set.
          ASSERT_TRUE(answer.ok) << c.run << ": " << step.command << ": " << answer.value.dump();
          // Without this wait the next wheel turn could come before the hook is in place and go
          // unreported; after a stop, it could still be caught by a hook not yet removed.
          if (std::string(step.command) == "start_recording_wheel_capture") wait_hook(1);
          if (std::string(step.command) == "stop_recording_wheel_capture") wait_hook(0);
          break;
        }
      }
      EXPECT_EQ(events(), step.events) << c.run << " after " << step.after_ms << "ms";
      // Checked after events(), which has settled the application, so the mute is read once the
      // step's work is done.
      EXPECT_EQ(device_->muted(), step.muted) << c.run << " after " << step.after_ms << "ms";
    }
    app_.advance(1s);  // the next run's press is not "just after a stop"
  }
}

TEST_F(Dictation, StatusCommandAndTheUsersOwnMute) {
  // Muted before the press, so ducking finds the device already silent.
  device_->set_device_muted("speakers", true);
  recording_manager::handle_recording_key_press(app_.handle());
  // The press comes before this advance, so the 321 expected in start_time is the time elapsed
  // since the press, not the moment it happened.
  app_.advance(321ms);
  auto status = app_.page().call("get_recording_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value, (Json{{"state", "Recording"}, {"mode", nullptr}, {"start_time", 321}}));
  // Completion is accepted straight from Recording, without a release or a Processing state in
  // between.
  ASSERT_TRUE(app_.page().call("mark_recording_complete").ok);
  EXPECT_TRUE(device_->muted());  // muted by the user before: left alone
}

}  // namespace
}  // namespace tarvex
