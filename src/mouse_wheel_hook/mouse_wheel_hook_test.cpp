// The wheel hook over the simulated hooks, on virtual time: throttling, what is ignored, thread
// starts and ends, and that every message goes on to the next hook.
#include "mouse_wheel_hook/mouse_wheel_hook.hpp"

#include <gtest/gtest.h>

#include "framework/testing/module_app.hpp"
#include "platform/sim/sim_mouse_hooks.hpp"

namespace tarvex::mouse_wheel_hook {
namespace {

using namespace std::chrono_literals;
using platform::MouseHookMessage;
using platform::sim::SimMouseHooks;

class WheelHook : public ::testing::Test {
 protected:
  explicit WheelHook(std::vector<std::string> windows = {"main"})
      : app_({.windows = std::move(windows),
              .services = [this](platform::Services& s) { s.mouse_hooks(hooks_); }}) {
    if (!windows_empty()) app_.page().listen("recording-wheel");
  }
  bool windows_empty() { return !app_.handle().window("main"); }
  Result<> start() { return capture_->start_recording_wheel_capture(app_.handle()); }
  // Starts and waits until the hook is installed.
  void start_installed() {
    ASSERT_TRUE(start());
    for (int i = 0; i < 500 && hooks_->installed_hooks() == 0; ++i)
      std::this_thread::sleep_for(1ms);  // a real thread installs it
    ASSERT_EQ(hooks_->installed_hooks(), 1u);
  }
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const auto& e : app_.page().received()) out.push_back(e.payload.at("direction"));
    return out;
  }
  std::shared_ptr<SimMouseHooks> hooks_ = std::make_shared<SimMouseHooks>();
  framework::testing::ModuleApp app_;
  std::shared_ptr<WheelCapture> capture_ = std::make_shared<WheelCapture>();
};

TEST_F(WheelHook, ReportsAtMostOneTickPer280ms) {
  app_.time().advance(std::chrono::hours(5));  // late in the life of the process
  start_installed();
  struct Tick {
    int after_ms;
    std::int16_t delta;
    bool reported;
  } ticks[] = {
      {0, 120, true},                         // the first after a start, at once
      {100, 120, false},                      // 100 ms apart: one per 280 ms
      {100, -120, false}, {79, -120, false},  // 279 ms after the report
      {1, -120, true},                        // 280 ms after it
      {300, 120, true},                       // 300 ms apart: each
      {300, -240, true},
  };
  std::vector<std::string> expected;
  for (const auto& t : ticks) {
    app_.time().advance(std::chrono::milliseconds(t.after_ms));
    ASSERT_TRUE(hooks_->wheel(t.delta));
    if (t.reported) expected.push_back(t.delta > 0 ? "up" : "down");
    EXPECT_EQ(reports(), expected) << t.after_ms;
  }
  capture_->stop_recording_wheel_capture();
  ASSERT_TRUE(hooks_->wait_threads_ended());
  EXPECT_EQ(hooks_->installed_hooks(), 0u);
  EXPECT_FALSE(capture_->enabled());

  // A new start clears the last report: its first tick counts at once.
  start_installed();
  ASSERT_TRUE(hooks_->wheel(120));
  EXPECT_EQ(reports().size(), expected.size() + 1);
}

TEST_F(WheelHook, ObservesOnlyAndIgnoresWhatIsNotAVerticalTick) {
  start_installed();
  const MouseHookMessage messages[] = {
      {platform::kHookAction, 0x0200, 0},                 // a move
      {platform::kHookAction, platform::kMouseWheel, 0},  // no delta
      {platform::kHookAction, platform::kMouseHWheel, 120u << 16},
      {1, platform::kMouseWheel, 120u << 16},                         // not HC_ACTION
      {platform::kHookAction, platform::kMouseWheel, 0xFF88u << 16},  // -120: down
  };
  for (const auto& m : messages) ASSERT_TRUE(hooks_->send(m));
  EXPECT_EQ(reports(), std::vector<std::string>{"down"});
  // Every message went on to the next hook unchanged.
  auto passed = hooks_->passed_on();
  ASSERT_EQ(passed.size(), std::size(messages));
  for (std::size_t i = 0; i < passed.size(); ++i) {
    EXPECT_EQ(passed[i].code, messages[i].code);
    EXPECT_EQ(passed[i].message, messages[i].message);
    EXPECT_EQ(passed[i].mouse_data, messages[i].mouse_data);
  }
  capture_->stop_recording_wheel_capture();
}

TEST_F(WheelHook, OneThreadPerCaptureAndEveryThreadEnds) {
  capture_->stop_recording_wheel_capture();  // a stop without a start does nothing
  EXPECT_EQ(hooks_->threads_started(), 0u);

  start_installed();
  ASSERT_TRUE(start());  // a second start serves from the same thread
  EXPECT_EQ(hooks_->threads_started(), 1u);
  EXPECT_EQ(hooks_->thread_names(), std::vector<std::string>{"recording-wheel-hook"});
  capture_->stop_recording_wheel_capture();
  ASSERT_TRUE(hooks_->wait_threads_ended());

  // A stop at once, before the thread can have published its id, still ends it.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(start());
    capture_->stop_recording_wheel_capture();
  }
  ASSERT_TRUE(hooks_->wait_threads_ended());
  EXPECT_EQ(hooks_->installed_hooks(), 0u);
  EXPECT_FALSE(capture_->enabled());
}

TEST_F(WheelHook, FailuresToStartOrInstallLeaveTheNextStartFree) {
  hooks_->fail_thread_start("Resource temporarily unavailable");
  auto refused = start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to spawn wheel hook thread: Resource temporarily unavailable");
  EXPECT_TRUE(capture_->enabled());  // until the next stop, as the page then sends
  capture_->stop_recording_wheel_capture();
  hooks_->fail_thread_start(std::nullopt);

  hooks_->fail_next_install("Access is denied.");
  ASSERT_TRUE(start());
  ASSERT_TRUE(hooks_->wait_threads_ended());
  EXPECT_FALSE(capture_->enabled());  // cleared, so the next start tries again
  start_installed();
  ASSERT_TRUE(hooks_->wheel(120));
  EXPECT_EQ(reports(), std::vector<std::string>{"up"});
  capture_->stop_recording_wheel_capture();
}

class WheelHookWithoutMain : public WheelHook {
 protected:
  WheelHookWithoutMain() : WheelHook({}) {}
};

TEST_F(WheelHookWithoutMain, TicksAreConsumedAndNothingIsSent) {
  start_installed();
  ASSERT_TRUE(hooks_->wheel(120));
  EXPECT_EQ(hooks_->passed_on().size(), 1u);
  capture_->stop_recording_wheel_capture();
  ASSERT_TRUE(hooks_->wait_threads_ended());
}

}  // namespace
}  // namespace tarvex::mouse_wheel_hook
