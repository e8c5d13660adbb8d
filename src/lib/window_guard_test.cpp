// Scenarios of the panel's placement and guard on virtual time, through the whole start-up: the
// spot at start and after a restart, the resize command's table, a monitor unplugged and plugged
// back, a full-screen application in front, the application window's frame on close, and a
// stopped application that never writes afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/app_context.hpp"
#include "framework/page_host.hpp"
#include "framework/plugins/log.hpp"
#include "lib/core_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/entry.hpp"
#include "lib/lifecycle.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/sim/sim_world.hpp"
#include "platform/testing/test_folders.hpp"
#include "window_manager/geometry.hpp"
#include "window_manager/monitors.hpp"

namespace tarvex::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using framework::LogLevel;
using platform::Monitor;
using platform::Point;
using platform::Size;

const Monitor kPrimary{"primary", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true};
const Monitor kRight{"right", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}, 1.0, false};

using platform::testing::slurp;

std::string spot_text(double x, double y) {
  auto n = [](double v) {
    std::string s = window_manager::number_text(v);
    return s.find('.') == std::string::npos ? s + ".0" : s;
  };
  return "{\n  \"x\": " + n(x) + ",\n  \"y\": " + n(y) + ",\n  \"v\": 2\n}";
}

class WindowGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.set("TARVEX_LOG_DIR", folders_.folder("logs").string());
    old_cwd_ = fs::current_path();
    fs::current_path(folders_.folder("cwd"));
  }
  void TearDown() override {
    stop();
    fs::current_path(old_cwd_);
  }

  void start(std::vector<Monitor> monitors = {kPrimary}) {
    auto world = platform::sim::SimWorld::create();
    ASSERT_TRUE(world.has_value()) << world.error();
    world_ = *world;
    sim().set_monitors(std::move(monitors));
    time_ = std::make_shared<VirtualTime>();
    state_ = default_app_state();
    const config::AppContext context = config::generate_app_context(config::AssetTable{});
    framework::AppBuilder builder;
    manage_app_state(builder, state_);
    builder.invoke_handler(&invoke_handler, &runs_as_task);
    builder.time(time_);
    builder.platform(platform::sim::make_sim_services(world_, folders_.env()));
    auto app = builder.build(interactive_context(context, {"tarvex"}));
    ASSERT_TRUE(app.has_value()) << app.error();
    app_ = std::make_unique<framework::App>(std::move(*app));
    app_->start_in_background(&on_run_event);
    auto handle = app_->handle();
    Result<> outcome = fail("set-up did not run");
    handle.run_on_main([&] { outcome = setup_application(handle, {"tarvex"}); });
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    page_ = framework::TestPage::attach(handle, "main");
    settle();
  }
  void stop() {
    page_.reset();
    if (app_) app_->stop(0);
    app_.reset();
  }
  // Lets the main thread and the runtime finish what is queued, twice over (each feeds the other).
  void settle() {
    for (int i = 0; i < 3; ++i) {
      handle().run_on_main([] {});
      handle().runtime().wait_idle();
    }
  }
  void advance(Duration by) {
    // In small steps, so work that one step starts runs before the next is due.
    for (Duration done{}; done < by; done += 100ms) {
      time_->advance(std::min<Duration>(100ms, by - done));
      settle();
    }
  }

  framework::AppHandle handle() const { return app_->handle(); }
  platform::sim::SimDesktop& sim() { return *world_->desktop(); }
  framework::Window main() { return *handle().window("main"); }
  platform::WindowProps props(const std::string& label) {
    return *sim().window(handle().window(label)->id());
  }
  fs::path state_file(const char* name) { return folders_.root() / "config" / "kestrune" / name; }
  platform::WindowId other_app(const char* title, platform::Rect bounds, bool decorations) {
    static std::uint32_t pid = 4000;
    ++pid;
    EXPECT_TRUE(sim().add_process(pid, std::string(title) + ".exe").has_value());
    platform::sim::NativeSpec spec;
    spec.title = title;
    spec.pid = pid;
    spec.bounds = bounds;
    spec.decorations = decorations;
    auto id = sim().create_native_window(spec);
    EXPECT_TRUE(id.has_value());
    return *id;
  }
  void in_front(std::optional<platform::WindowId> id) {
    ASSERT_TRUE(sim().force_foreground(id).has_value());
  }

  platform::testing::TestFolders folders_{"tarvex_guard_test"};
  fs::path old_cwd_;
  std::shared_ptr<platform::sim::SimWorld> world_;
  std::shared_ptr<VirtualTime> time_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<framework::App> app_;
  std::shared_ptr<framework::TestPage> page_;
  framework::LogCapture logs_;
};

TEST_F(WindowGuardTest, StartPlacesThePanelAndARestartRestoresWhereTheUserLeftIt) {
  start();
  EXPECT_EQ(props("main").outer_position, (Point{922, 984}));
  EXPECT_EQ(props("main").outer_size, (Size{76, 40}));
  EXPECT_FALSE(fs::exists(state_file("main_window_state.json")));

  // A burst of drags: one save, 300 ms after the first of them.
  ASSERT_TRUE(sim().user_move(main().id(), Point{600, 500}).has_value());
  advance(100ms);
  ASSERT_TRUE(sim().user_move(main().id(), Point{610, 505}).has_value());
  advance(100ms);
  ASSERT_TRUE(sim().user_move(main().id(), Point{620, 510}).has_value());
  settle();
  EXPECT_FALSE(fs::exists(state_file("main_window_state.json")));
  advance(100ms);
  EXPECT_EQ(slurp(state_file("main_window_state.json")), spot_text(658, 550));
  EXPECT_EQ(logs_.count(LogLevel::Info, "Saved main window bottom-center"), 1u);

  stop();
  start();
  EXPECT_EQ(props("main").outer_position, (Point{620, 510}));
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "Restored main window load spot to (620, 510)"));
}

TEST_F(WindowGuardTest, ResizeCommandAnchorsTheBottomEdgeOrPinsThePanelToTheMonitor) {
  start();
  struct Case {
    const char* what;
    Json args;
    Point position;
    Size size;
  } cases[] = {
      {"centre kept",
       {{"width", 480}, {"height", 56}, {"position", "bottom-center"}},
       {720, 984},
       {480, 56}},
      {"left edge kept",
       {{"width", 480}, {"height", 56}, {"position", "bottom-left"}},
       {922, 984},
       {480, 56}},
      {"right edge kept",
       {{"width", 480}, {"height", 56}, {"position", "bottom-right"}},
       {518, 984},
       {480, 56}},
      {"flush",
       {{"width", 96}, {"height", 18}, {"position", "bottom-center"}, {"bottomMargin", 0}},
       {912, 1062},
       {96, 18}},
      {"above the work area",
       {{"width", 480}, {"height", 56}, {"position", "bottom-left"}, {"bottomMargin", 16}},
       {720, 968},
       {480, 56}},
  };
  for (const auto& c : cases) {
    window_manager::set_requested_panel_size(main().app(), {76, 40});
    ASSERT_TRUE(main().set_size(Size{76, 40}).has_value());
    ASSERT_TRUE(main().set_position(Point{922, 1000}).has_value());
    ASSERT_TRUE(main().hide().has_value());
    settle();
    auto out = page_->call("resize_main_panel_dynamic", c.args);
    ASSERT_TRUE(out.ok) << c.what << ": " << out.value;
    settle();
    EXPECT_EQ(props("main").outer_position, c.position) << c.what;
    EXPECT_EQ(props("main").outer_size, c.size) << c.what;
    // Only the flush panel is put on top and shown.
    EXPECT_EQ(props("main").visible, c.args.contains("bottomMargin") && c.args["bottomMargin"] == 0)
        << c.what;
  }
  EXPECT_TRUE(logs_.contains(LogLevel::Info,
                             "[EDGE_TOUCH][RUST] resize command started: target=96x18 CSS "
                             "position=bottom-center bottom_margin=Some(0)"));

  // A margin while the panel's centre is on no monitor: only the requested size changes.
  ASSERT_TRUE(main().set_position(Point{-5000, 300}).has_value());
  settle();
  auto off = page_->call("resize_main_panel_dynamic",
                         {{"width", 300}, {"height", 50}, {"position", "x"}, {"bottomMargin", 16}});
  ASSERT_FALSE(off.ok);
  EXPECT_EQ(off.value, Json("No monitor contains point (-4760, 328)"));
  EXPECT_EQ(window_manager::requested_panel_size(main().app()).width, 300);

  // The named spots and the screen's size.
  window_manager::set_requested_panel_size(main().app(), {76, 40});
  ASSERT_TRUE(main().set_size(Size{76, 40}).has_value());
  settle();
  ASSERT_TRUE(page_->call("reposition_panel", {{"position", "top-right"}}).ok);
  EXPECT_EQ(props("main").outer_position, (Point{1828, 984}));
  EXPECT_EQ(state_->panel_position.get(), "top-right");
  EXPECT_EQ(page_->call("get_screen_bounds").value.dump(), "[1920.0,1040.0]");
  EXPECT_EQ(page_->call("get_screen_bounds_css").value.dump(), "[1920.0,1040.0]");

  // Settings mode and back to the stored spot. (The size repair that follows every resize of
  // the panel takes the settings frame back to the requested size at once.)
  ASSERT_TRUE(page_->call("resize_window_for_settings").ok);
  auto settings = props("main");
  EXPECT_TRUE(settings.decorations && settings.resizable && !settings.always_on_top &&
              !settings.skip_taskbar);
  ASSERT_TRUE(page_->call("restore_window_from_settings").ok);
  auto back = props("main");
  EXPECT_EQ(back.outer_size, (Size{76, 40}));
  EXPECT_EQ(back.outer_position, (Point{1828, 984}));
  EXPECT_TRUE(!back.decorations && !back.resizable && back.always_on_top && back.skip_taskbar);
}

TEST_F(WindowGuardTest, AnUnpluggedMonitorBringsThePanelBackAndItsSpotIsSavedExactly) {
  start({kPrimary, kRight});
  // The user leaves the panel on the right-hand monitor.
  ASSERT_TRUE(sim().user_move(main().id(), Point{2800, 984}).has_value());
  advance(400ms);
  EXPECT_EQ(slurp(state_file("main_window_state.json")), spot_text(2838, 1024));

  sim().set_monitors({kPrimary});
  advance(8s);
  // The saved spot lies on no monitor now: clamped 16 px inside the primary (a rectangle counts
  // as at least 100 px wide there), and saved.
  EXPECT_EQ(props("main").outer_position, (Point{1804, 984}));
  EXPECT_TRUE(props("main").visible);
  EXPECT_TRUE(
      logs_.contains(LogLevel::Info,
                     "🖥️ MAIN_WINDOW: Recovered off-screen position/size (monitor-watchdog)"));
  EXPECT_EQ(slurp(state_file("main_window_state.json")), spot_text(1842, 1024));

  // Plugged back: a recovery runs, and the panel stays where it is now saved.
  logs_.clear();
  sim().set_monitors({kPrimary, kRight});
  advance(8s);
  EXPECT_EQ(props("main").outer_position, (Point{1804, 984}));
  EXPECT_EQ(slurp(state_file("main_window_state.json")), spot_text(1842, 1024));

  // A monitor that reports 0 x 0 while the mode changes: nothing moves; the next readable layout,
  // 400 ms later, recovers even though it is the old one.
  ASSERT_TRUE(main().set_position(Point{-3000, 984}).has_value());
  sim().set_monitors({kPrimary, Monitor{"right", {1920, 0, 0, 0}, {1920, 0, 0, 0}, 1.0, false}});
  advance(8s);
  EXPECT_EQ(props("main").outer_position, (Point{-3000, 984}));
  sim().set_monitors({kPrimary, kRight});
  advance(400ms);
  EXPECT_EQ(props("main").outer_position, (Point{1804, 984}));
}

TEST_F(WindowGuardTest, AFullScreenApplicationHidesThePanelUntilItGoesAway) {
  start();
  ASSERT_TRUE(props("main").visible);
  const auto video = other_app("video", {0, 0, 1920, 1080}, false);
  const auto editor = other_app("editor", {200, 100, 800, 600}, true);

  in_front(video);
  {
    auto view = window_manager::system_view(handle());
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(window_manager::to_string(window_manager::foreground_fullscreen_state(*view)),
              std::string("full_screen"));
  }
  advance(500ms);
  EXPECT_FALSE(props("main").visible) << "hidden for the full-screen window";
  in_front(editor);
  advance(500ms);
  EXPECT_TRUE(props("main").visible) << "an ordinary window: shown again";

  in_front(video);
  advance(500ms);
  EXPECT_FALSE(props("main").visible);
  in_front(std::nullopt);  // the desktop
  advance(500ms);
  EXPECT_TRUE(props("main").visible) << "the desktop: shown without activation";
  EXPECT_FALSE(props("main").focused);

  // From the desktop to an ordinary window: shown once more, through the framework.
  in_front(editor);
  advance(500ms);
  EXPECT_TRUE(props("main").visible);

  // A panel that was hidden already stays hidden when the full-screen window goes.
  ASSERT_TRUE(main().hide().has_value());
  in_front(video);
  advance(500ms);
  in_front(editor);
  advance(500ms);
  EXPECT_FALSE(props("main").visible);

  // After an edge-touch activation a full-screen window does not hide the panel, within 8 s and
  // after them while it stays visible.
  ASSERT_TRUE(main().show_inactive().has_value());
  state_->suppress_after_edge_touch(time_->steady_now());
  in_front(video);
  advance(9s);
  EXPECT_TRUE(props("main").visible);
}

TEST_F(WindowGuardTest, TheApplicationWindowSavesItsFrameOnCloseWhoeverOpenedIt) {
  start();
  for (const char* opener : {"command", "tray"}) {
    fs::remove(state_file("unified_window_state.json"));
    if (std::string(opener) == "command") {
      ASSERT_TRUE(page_->call("show_unified_window").ok);
    } else {
      ASSERT_TRUE(page_->call("handle_tray_menu_event", {{"eventId", "open_settings"}}).ok);
    }
    settle();
    auto unified = handle().window("unified");
    ASSERT_TRUE(unified) << opener;
    ASSERT_TRUE(sim().user_move(unified->id(), Point{300, 200}).has_value());
    const auto frame = props("unified");
    ASSERT_TRUE(sim().user_close(unified->id()).has_value());
    settle();
    EXPECT_FALSE(handle().window("unified")) << opener;
    EXPECT_EQ(slurp(state_file("unified_window_state.json")),
              "{\n  \"width\": " + std::to_string(frame.outer_size.width) +
                  ".0,\n  \"height\": " + std::to_string(frame.outer_size.height) +
                  ".0,\n  \"x\": 300.0,\n  \"y\": 200.0\n}")
        << opener;
  }
}

TEST_F(WindowGuardTest, AStoppedApplicationSavesAWaitingSpotAtOnceAndNeverWritesAfterwards) {
  start();
  ASSERT_TRUE(sim().user_move(main().id(), Point{400, 400}).has_value());
  settle();
  app_->stop(0);
  // The move's save was still waiting: it is written by the stop, not lost.
  EXPECT_EQ(slurp(state_file("main_window_state.json")), spot_text(438, 440));
  fs::remove(state_file("main_window_state.json"));
  ASSERT_TRUE(sim().user_move(main().id(), Point{500, 400}).has_value());
  time_->advance(20s);
  handle().runtime().wait_idle();
  EXPECT_FALSE(fs::exists(state_file("main_window_state.json")));
}

}  // namespace
}  // namespace tarvex::lib
