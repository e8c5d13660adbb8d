// Tests of the set-up sequence and the second-start callback on the sim desktop: the silent start,
// the spot of `main`, a missing `main`, the fatal window settings, and bringing `main` back.
#include "lib/lifecycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "config/app_context.hpp"
#include "framework/page_host.hpp"
#include "framework/plugins/log.hpp"
#include "framework/plugins/tray.hpp"
#include "lib/core_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/entry.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/testing/test_folders.hpp"

namespace tarvex::lib {
namespace {

namespace fs = std::filesystem;
using framework::LogLevel;
using platform::WindowId;
using ::testing::HasSubstr;

// The sim desktop, with a record of every call that could show or focus a window.
class RecordingDesktop final : public platform::Desktop {
 public:
  // The sim stays the real desktop: calls are passed on to it and its results come back unchanged.
  // The notes add what the final window state cannot show, such as a window that was visible for a
  // moment and then hidden again.
  explicit RecordingDesktop(std::shared_ptr<platform::sim::SimDesktop> sim)
      : sim_(std::move(sim)) {}
  platform::sim::SimDesktop& sim() { return *sim_; }
  // Calls that show or focus a window, by label: "show", "show_inactive", "set_focus", and
  // "created visible" / "created focused".
  std::vector<std::string> calls(const std::string& label) const {
    // The application runs in the background and may be adding notes while the test reads them, so
    // a copy is returned under the lock.
    std::lock_guard lock(mu_);
    auto it = calls_.find(label);
    // A label without notes gives an empty list, so a test can expect "no calls" without a special
    // case.
    return it == calls_.end() ? std::vector<std::string>{} : it->second;
  }

  std::vector<platform::Monitor> monitors() const override { return sim_->monitors(); }
  std::optional<platform::Monitor> primary_monitor() const override {
    return sim_->primary_monitor();
  }
  std::optional<platform::Monitor> monitor_of(WindowId id) const override {
    return sim_->monitor_of(id);
  }
  Result<WindowId> create_window(const platform::WindowSpec& spec) override {
    // The label comes from the spec because there is no window id yet. The note is made before the
    // sim is asked, so it records the request even if creation fails.
    if (spec.visible) note(spec.label, "created visible");
    // Focus asked for on a hidden window is not noted.
    if (spec.focused && spec.visible) note(spec.label, "created focused");
    return sim_->create_window(spec);
  }
  std::optional<platform::WindowProps> window(WindowId id) const override {
    return sim_->window(id);
  }
  std::vector<WindowId> windows() const override { return sim_->windows(); }
  // The sim's call is an argument and so runs before `record` does. An attempt the sim refuses is
  // still noted, as long as the window exists.
  Result<> show(WindowId id) override { return record(id, "show", sim_->show(id)); }
  Result<> show_inactive(WindowId id) override {
    return record(id, "show_inactive", sim_->show_inactive(id));
  }
  // From here to the end of the overrides only `set_focus` is noted; the others are plain
  // forwarding.
  Result<> hide(WindowId id) override { return sim_->hide(id); }
  Result<> minimize(WindowId id) override { return sim_->minimize(id); }
  Result<> unminimize(WindowId id) override { return sim_->unminimize(id); }
  Result<> set_focus(WindowId id) override { return record(id, "set_focus", sim_->set_focus(id)); }
  Result<> request_close(WindowId id) override { return sim_->request_close(id); }
  Result<> destroy(WindowId id) override { return sim_->destroy(id); }
  Result<> set_title(WindowId id, const std::string& t) override { return sim_->set_title(id, t); }
  Result<> set_decorations(WindowId id, bool on) override { return sim_->set_decorations(id, on); }
  Result<> set_resizable(WindowId id, bool on) override { return sim_->set_resizable(id, on); }
  Result<> set_always_on_top(WindowId id, bool on) override {
    return sim_->set_always_on_top(id, on);
  }
  Result<> set_skip_taskbar(WindowId id, bool on) override {
    return sim_->set_skip_taskbar(id, on);
  }
  Result<> set_ignore_cursor_events(WindowId id, bool on) override {
    return sim_->set_ignore_cursor_events(id, on);
  }
  Result<> set_outer_position(WindowId id, platform::Point p) override {
    return sim_->set_outer_position(id, p);
  }
  Result<> set_inner_size(WindowId id, platform::Size s) override {
    return sim_->set_inner_size(id, s);
  }
  Result<> set_min_inner_size(WindowId id, std::optional<platform::Size> s) override {
    return sim_->set_min_inner_size(id, s);
  }
  Result<> raise_topmost(WindowId id) override { return sim_->raise_topmost(id); }
  Result<> center(WindowId id) override { return sim_->center(id); }
  // Listeners are registered with the sim itself, so events come straight from it and the returned
  // number is the one its `unsubscribe` expects.
  std::uint64_t subscribe(std::function<void(const platform::WindowEvent&)> l) override {
    return sim_->subscribe(std::move(l));
  }
  void unsubscribe(std::uint64_t s) override { sim_->unsubscribe(s); }

 private:
  void note(const std::string& label, std::string what) {
    std::lock_guard lock(mu_);
    calls_[label].push_back(std::move(what));
  }
  Result<> record(WindowId id, const char* what, Result<> r) {
    // Notes are kept by label, which has to be looked up from the id. An id the sim does not know
    // leaves no note, and the result is handed back either way.
    if (auto props = sim_->window(id)) note(props->label, what);
    return r;
  }
  std::shared_ptr<platform::sim::SimDesktop> sim_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::string>> calls_;
};

using platform::testing::slurp;

// Builds the program's application on a sim desktop and runs set-up as the framework would. The
// folders last for the whole test while `start` makes a new desktop and application each time, so
// a test can save a file, start, stop and start again to see what the next run makes of it.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log folder and the working directory must be set before the application exists. The
    // start-up and positioning logs are written to the working directory.
    folders_.set("TARVEX_LOG_DIR", folders_.folder("logs").string());
    old_cwd_ = fs::current_path();
    fs::current_path(folders_.folder("cwd"));
  }
  void TearDown() override {
    // Null when the build failed or the test has already reset it. The application is stopped
    // while its working directory is still in place.
    if (app_) app_->stop(0);
    fs::current_path(old_cwd_);
  }

  // Builds the program's application on the desktop (monitors given or the default) and runs
  // set-up on its main thread with `args`.
  Result<> start(std::vector<std::string> args, std::vector<platform::Monitor> monitors = {},
                 bool with_main = true) {
    // An empty list stands for the sim's default monitors.
    auto sim = monitors.empty() ? std::make_shared<platform::sim::SimDesktop>()
                                : std::make_shared<platform::sim::SimDesktop>(std::move(monitors));
    desktop_ = std::make_shared<RecordingDesktop>(sim);
    const config::AppContext context = config::generate_app_context(config::AssetTable{});
    framework::Context framework_context = interactive_context(context, args);
    // Drops the configured windows, `main` among them. `region_capture` is still there after
    // set-up, as the test for a missing `main` checks.
    if (!with_main) framework_context.windows.clear();
    framework::AppBuilder builder;
    manage_app_state(builder, default_app_state());
    builder.invoke_handler(&invoke_handler, &runs_as_task);
    builder.platform(platform::sim::make_sim_services(desktop_, folders_.env()));
    auto app = builder.build(std::move(framework_context));
    if (!app) return fail(app.error());
    app_ = std::make_unique<framework::App>(std::move(*app));
    // The loop has to be running on its own thread before work can be handed to it with
    // `run_on_main`.
    app_->start_in_background(&on_run_event);
    // Called between the build and set-up, so a failure scripted here is not used up while the
    // windows are being created.
    if (before_setup_) before_setup_();
    // Starts as a failure, so a set-up that never ran cannot pass for a success.
    Result<> outcome = fail("set-up did not run");
    auto handle = app_->handle();
    // The lambda writes to a local by reference, so this relies on `run_on_main` returning only
    // when the work is done.
    handle.run_on_main([&] { outcome = setup_application(handle, args); });
    return outcome;
  }
  framework::AppHandle handle() const { return app_->handle(); }
  platform::WindowProps props(const std::string& label) {
    auto window = handle().window(label);
    EXPECT_TRUE(window.has_value()) << label;
    // Asks the sim and not the application, so the answer is the state the desktop really has.
    return *desktop_->sim().window(window->id());
  }
  void save_spot(const std::string& json) {
    fs::create_directories(folders_.root() / "config" / "kestrune");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next start reads it. An older spot is replaced.
    std::ofstream(folders_.root() / "config" / "kestrune" / "main_window_state.json") << json;
  }
  std::string startup_log() { return slurp(folders_.root() / "cwd" / "tarvex_startup.log"); }
  std::string positioning_log() {
    return slurp(folders_.root() / "cwd" / "tarvex_positioning_debug.log");
  }

  // Declared before `app_` and therefore destroyed after it, so the folders outlast the
  // application that uses them.
  platform::testing::TestFolders folders_{"tarvex_setup_test"};
  fs::path old_cwd_;
  std::shared_ptr<RecordingDesktop> desktop_;
  std::unique_ptr<framework::App> app_;
  // Empty unless a test sets it; once set, it runs in every later `start` of that test.
  std::function<void()> before_setup_;
  framework::LogCapture logs_;
};

TEST_F(SetupTest, SilentStartNeverShowsOrFocusesMainButConfiguresAndPlacesIt) {
  // The flag has to be found at any position among the arguments, not just right after the
  // program's path.
  for (const auto& args : {std::vector<std::string>{"tarvex", "--silent"},
                           std::vector<std::string>{"tarvex", "--other", "x", "--silent"}}) {
    ASSERT_TRUE(start(args).has_value());
    // Creation is noted too, so this also rules out a window that was created visible and then
    // hidden.
    EXPECT_THAT(desktop_->calls("main"), ::testing::IsEmpty()) << "not even for a moment";
    const auto main = props("main");
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.focused);
    // The default spot puts the panel's bottom centre at x = 922 + 76 / 2 = 960 and y = 984 + 40 =
    // 1024.
    EXPECT_EQ(main.outer_position, (platform::Point{922, 984}));
    EXPECT_EQ(main.outer_size, (platform::Size{76, 40}));
    EXPECT_TRUE(main.always_on_top && main.skip_taskbar && main.ignore_cursor_events);
    EXPECT_FALSE(main.decorations || main.resizable);
    EXPECT_THAT(startup_log(),
                HasSubstr("🔧 SETUP: Silent mode - main window configured but hidden\n"));
    EXPECT_THAT(startup_log(), ::testing::Not(HasSubstr("Main window configured and shown")));
    EXPECT_THAT(
        positioning_log(),
        HasSubstr(
            "🎯 CONTEXT_BUBBLE: MAIN_WINDOW: Silent mode - window configured but not shown\n"));
    app_->stop(0);
    app_.reset();
    // The next round's text must come from its own start and not from lines left by this one.
    fs::remove(folders_.root() / "cwd" / "tarvex_startup.log");
  }
}

TEST_F(SetupTest, NormalStartShowsMain) {
  ASSERT_TRUE(start({"tarvex"}).has_value());
  EXPECT_TRUE(props("main").visible);
  EXPECT_THAT(desktop_->calls("main"), ::testing::Contains("show"));
  EXPECT_THAT(startup_log(), HasSubstr("🔧 SETUP: Main window configured and shown\n"));
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "Tarvex started successfully"));
  EXPECT_EQ(framework::tray_icons(handle()).size(), 1u);
  // The window exists after a normal start but stays hidden; only `main` is brought up.
  EXPECT_FALSE(props("region_capture").visible);
}

TEST_F(SetupTest, SavedSpotsArePlacedByTheirFormat) {
  // A 2880 x 1620 monitor at scale 1.5: the panel is 114 x 60 physical pixels.
  const platform::Monitor monitor{"big", {0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5, true};
  struct Case {
    const char* file;
    platform::Point expected;
  } cases[] = {
      // Older format: the corner of a 700 x 700 CSS panel; 700 x 1.5 = 1050, half of it right.
      {R"({"x": 100, "y": 100})", {100 + 525 - 57, 100 + 1050 - 60}},
      {"[100, 100, 1]", {100 + 525 - 57, 100 + 1050 - 60}},
      // Current format: the bottom-centre point.
      {R"({"v": 2, "x": 1000.7, "y": 800})", {1000 - 57 + 0, 740}},
      // Off every monitor: clamped 16 px inside the primary one.
      {R"({"x": 9000, "y": 9000, "v": 2})", {2880 - 114 - 16, 1620 - 60 - 16}},
  };
  // Worked out, the older format gives (568, 1090) in both its spellings. The current one gives
  // 1000 - 57 = 943 and 800 - 60 = 740, with the fraction of 1000.7 cut off. The clamped spot is
  // (2750, 1544), measured from the monitor's full height of 1620 and not from the shorter 1560.
  for (const auto& c : cases) {
    save_spot(c.file);
    ASSERT_TRUE(start({"tarvex"}, {monitor}).has_value()) << c.file;
    EXPECT_EQ(props("main").outer_position, c.expected) << c.file;
    app_->stop(0);
    app_.reset();
  }
}

TEST_F(SetupTest, UnreadableSpotFallsBackToTheBottomCentre) {
  save_spot("{not json");
  ASSERT_TRUE(start({"tarvex"}).has_value());
  EXPECT_EQ(props("main").outer_position, (platform::Point{922, 984}));
  // A parked spot is ignored too.
  app_->stop(0);
  // Windows parks minimised windows at -32000. Such a spot is dropped before any clamping, so the
  // panel lands on the default spot and not in a corner of the monitor.
  save_spot(R"({"x": -32000, "y": -32000, "v": 2})");
  ASSERT_TRUE(start({"tarvex"}).has_value());
  EXPECT_EQ(props("main").outer_position, (platform::Point{922, 984}));
  EXPECT_TRUE(logs_.contains(
      LogLevel::Info, "Ignoring parked/invalid saved main window position (-32000, -32000)"));
}

TEST_F(SetupTest, MissingMainIsLoggedAndTheRestStillStarts) {
  ASSERT_TRUE(start({"tarvex"}, {}, /*with_main=*/false).has_value());
  EXPECT_THAT(startup_log(), HasSubstr("🔧 SETUP: Configuring main window\n"));
  EXPECT_THAT(startup_log(), HasSubstr("🔧 SETUP: WARNING - Main window not found!\n"));
  EXPECT_THAT(positioning_log(), HasSubstr("MAIN_WINDOW: CRITICAL - Main window not found!\n"));
  // Set-up still reaches its last line: a missing `main` is logged as a warning, while a refused
  // window call, tested below, ends set-up.
  EXPECT_THAT(startup_log(), HasSubstr("🔧 SETUP: All setup completed successfully!\n"));
  EXPECT_TRUE(handle().window("region_capture").has_value());
  EXPECT_EQ(framework::tray_icons(handle()).size(), 1u);
}

TEST_F(SetupTest, AFailedWindowSettingOrShowIsFatal) {
  for (auto op : {platform::WindowOp::SetAlwaysOnTop, platform::WindowOp::SetSkipTaskbar,
                  platform::WindowOp::SetDecorations, platform::WindowOp::SetResizable,
                  platform::WindowOp::SetIgnoreCursorEvents, platform::WindowOp::SetPosition,
                  platform::WindowOp::Show}) {
    // `op` is captured by value, and the hook is replaced in each round. The failure is queued
    // after the windows exist, so set-up is the one to meet it.
    before_setup_ = [this, op] {
      desktop_->sim().fail_next(op, "refused by the system");
      // The recovery's show without activation comes first; its failure is only logged.
      if (op == platform::WindowOp::Show) desktop_->sim().fail_next(op, "refused by the system");
    };
    auto outcome = start({"tarvex"});
    ASSERT_FALSE(outcome.has_value()) << static_cast<int>(op);
    // The system's reason comes out of set-up unchanged, with no prefix added on the way.
    EXPECT_EQ(outcome.error(), "refused by the system");
    EXPECT_THAT(startup_log(), ::testing::Not(HasSubstr("All setup completed")));
    // The failed set-up does not end the loop in this fixture, so the application is stopped by
    // hand before the next round.
    app_->stop(0);
    app_.reset();
  }
}

TEST_F(SetupTest, SecondStartBringsMainBack) {
  ASSERT_TRUE(start({"tarvex", "--silent"}).has_value());
  auto main = handle().window("main");
  ASSERT_TRUE(main);
  // After a silent start `main` is hidden, and now it is minimised as well, so the callback has
  // both to undo.
  ASSERT_TRUE(main->minimize().has_value());
  // Passing "--silent" again shows that the second start's arguments do not matter: `main` must
  // still appear.
  on_second_instance(handle(), {"tarvex", "--silent"}, "/");
  const auto shown = props("main");
  EXPECT_TRUE(shown.visible);
  EXPECT_FALSE(shown.minimized);
  EXPECT_TRUE(shown.focused);
  EXPECT_TRUE(
      logs_.contains(LogLevel::Info, "🔒 SINGLE_INSTANCE: Main window focused successfully"));

  ASSERT_TRUE(main->destroy().has_value());
  // Clears the success line logged above, which would otherwise fail the last check.
  logs_.clear();
  on_second_instance(handle(), {}, "/");
  EXPECT_EQ(logs_.count(LogLevel::Error,
                        "🔒 SINGLE_INSTANCE: Warning - Main window not found for focusing"),
            1u);
  EXPECT_FALSE(logs_.contains(LogLevel::Info, "focused successfully"));
}

TEST_F(SetupTest, TrayMenuCommandRunsTheActionAndAlwaysAnswersNull) {
  ASSERT_TRUE(start({"tarvex"}).has_value());
  auto page = framework::TestPage::attach(handle(), "main");
  auto outcome = page->call("handle_tray_menu_event", {{"eventId", "open_settings"}});
  ASSERT_TRUE(outcome.ok) << outcome.value;
  EXPECT_EQ(outcome.value, Json(nullptr));
  // The command answers without waiting for its action, so the runtime has to go idle before the
  // new window can be expected.
  handle().runtime().wait_idle();
  EXPECT_TRUE(handle().window("unified").has_value());
  // An unknown item is answered like a known one; the page is not told that nothing matched.
  EXPECT_TRUE(page->call("handle_tray_menu_event", {{"eventId", "no_such_item"}}).ok);
  auto missing = page->call("handle_tray_menu_event", Json::object());
  // Leaving out the argument is different from an unknown id: the call fails, and the message
  // names the missing key.
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.value.get<std::string>(), HasSubstr("eventId"));
}

}  // namespace
}  // namespace tarvex::lib
