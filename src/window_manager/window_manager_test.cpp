// Tests of the panel's geometry: the visibility rule, the physical size, the spot file's formats,
// the named spots and the size repair.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/app.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/testing/test_folders.hpp"
#include "window_manager/geometry.hpp"
#include "window_manager/panel.hpp"
#include "window_manager/window_state.hpp"

namespace tarvex::window_manager {
namespace {

namespace fs = std::filesystem;
using platform::Monitor;

// The work area is 40 px shorter than the monitor, which shows which of the two a rule uses: the
// visibility clamp below goes by the height 1080, the named spots by 1040.
const Monitor kPrimary{"primary", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true};
// Lies left of the primary, so its x coordinates run from -1280 to 0 and negative positions can be
// valid ones.
const Monitor kLeft{"left", {-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1024}, 1.0, false};

TEST(KeepRectOnVisibleMonitor, KeepsWhatIsHalfVisibleAndClampsTheRestOntoThePrimary) {
  // The primary comes second, so code that took the first monitor for it would fail the clamped
  // cases.
  const std::vector<Monitor> monitors{kLeft, kPrimary};
  struct Case {
    double x, y, w, h;
    SpotPoint expected;
  } cases[] = {
      {100, 100, 200, 100, {100, 100}},      // fully inside
      {1820, 100, 200, 100, {1820, 100}},    // exactly half on the primary
      {1821, 100, 200, 100, {1704, 100}},    // a little less: clamped 16 px inside the right edge
      {-1400, 500, 200, 100, {16, 500}},     // less than half on the left monitor: onto the primary
      {-1200, 500, 200, 100, {-1200, 500}},  // on the left monitor
      {5000, -900, 2000, 100, {-40, 16}},    // wider than the primary less 32: centred
      {1900, 1075, 50, 10, {1804, 1034}},    // counts as 100 x 30 for both the test and the clamp
  };
  for (const auto& c : cases) {
    auto kept = keep_rect_on_visible_monitor(monitors, c.x, c.y, c.w, c.h);
    ASSERT_TRUE(kept.has_value());
    EXPECT_DOUBLE_EQ(kept->x, c.expected.x) << c.x << "," << c.y;
    EXPECT_DOUBLE_EQ(kept->y, c.expected.y) << c.x << "," << c.y;
  }
  EXPECT_EQ(keep_rect_on_visible_monitor(std::vector<Monitor>{}, 0, 0, 10, 10).error(),
            "No primary monitor found");
}

TEST(Geometry, CoordinatesAndNumbers) {
  // Fractions are cut toward zero, NaN becomes 0, and values outside the 32-bit range stop at its
  // ends.
  EXPECT_EQ(to_physical_coordinate(12.9), 12);
  EXPECT_EQ(to_physical_coordinate(-12.9), -12);
  EXPECT_EQ(to_physical_coordinate(std::nan("")), 0);
  EXPECT_EQ(to_physical_coordinate(1e12), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so its negation would not be
  // an int constant.
  EXPECT_EQ(to_physical_coordinate(-1e12), -2147483647 - 1);
  EXPECT_EQ(number_text(910.0), "910");
  EXPECT_EQ(number_text(-32000.0), "-32000");
  EXPECT_EQ(number_text(910.5), "910.5");
  // 640 x 560 is the largest compact size; one more pixel of width makes the panel expanded.
  EXPECT_TRUE(panel_is_compact({640, 560}));
  EXPECT_FALSE(panel_is_compact({641, 560}));
  // One monitor that is too small makes the whole set unstable, even beside a good primary.
  EXPECT_FALSE(topology_stable(
      std::vector<Monitor>{kPrimary, Monitor{"tiny", {0, 0, 100, 768}, {}, 1, false}}));
  EXPECT_TRUE(topology_stable(std::vector<Monitor>{kPrimary, kLeft}));
}

TEST(MainWindowStateFile, ReadsBothFormsAndWritesTheFixedLayout) {
  struct Case {
    const char* text;
    double x, y;
    int v;
  } good[] = {
      {R"({"x": 960, "y": 1040})", 960, 1040, 0},
      {R"({"v": 2, "y": 1040.5, "x": 960.25, "extra": true})", 960.25, 1040.5, 2},
      {"[960.0, 1040.0, 2]", 960, 1040, 2},
      {"[1, 2]", 1, 2, 0},
  };
  for (const auto& c : good) {
    auto state = parse_main_window_state(c.text);
    ASSERT_TRUE(state.has_value()) << c.text << ": " << state.error();
    EXPECT_EQ(state->x, c.x);
    EXPECT_EQ(state->y, c.y);
    EXPECT_EQ(state->v, c.v);
  }
  // In turn: a repeated key, a missing `x`, a version above 255, a string for a number, arrays too
  // short and too long, broken JSON, and a bare number.
  for (const char* bad :
       {R"({"x": 1, "x": 2, "y": 3})", R"({"y": 1})", R"({"x": 1, "y": 2, "v": 256})",
        R"({"x": "1", "y": 2})", "[1]", "[1, 2, 3, 4]", "{", "7"}) {
    EXPECT_FALSE(parse_main_window_state(bad).has_value()) << bad;
  }
  // Text that is not JSON is named as the window state file's; a repeated key keeps its own words.
  EXPECT_EQ(parse_main_window_state("{").error(), "invalid JSON in the window state file");
  EXPECT_EQ(parse_main_window_state(R"({"x": 1, "x": 2, "y": 3})").error(), "duplicate field `x`");
  // Whole coordinates keep their ".0" while the version is written as an integer.
  EXPECT_EQ(main_window_state_text({960, 1040, 2}),
            "{\n  \"x\": 960.0,\n  \"y\": 1040.0,\n  \"v\": 2\n}");
  EXPECT_EQ(main_window_state_text({960.5, 1040, 2}),
            "{\n  \"x\": 960.5,\n  \"y\": 1040.0,\n  \"v\": 2\n}");
}

// A running app on the sim desktop with the panel `main`, and a configuration folder of its own.
class PanelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (app_) app_->stop(0);
  }
  // Builds and starts an app with the given monitors and returns its panel. It replaces desktop_
  // and app_, so a test that starts a second app must first stop or move away the one before.
  framework::Window start(std::vector<Monitor> monitors, platform::LogicalSize size = {80, 80}) {
    desktop_ = std::make_shared<platform::sim::SimDesktop>(std::move(monitors));
    framework::Context context;
    context.identifier = "com.tarvex.app";
    framework::WindowConfig main;
    main.spec.label = "main";
    // Without a frame the inner size given here is also the outer size, which the tests compare
    // with.
    main.spec.decorations = false;
    main.spec.inner_size = size;
    context.windows.push_back(main);
    framework::AppBuilder builder;
    builder.platform(platform::sim::make_sim_services(desktop_, folders_.env()));
    auto app = builder.build(std::move(context));
    EXPECT_TRUE(app.has_value());
    app_ = std::make_unique<framework::App>(std::move(*app));
    app_->start_in_background();
    return *app_->handle().window("main");
  }
  // Declared first and so destroyed last: the folder outlives the app that writes into it.
  platform::testing::TestFolders folders_{"tarvex_wm_test"};
  std::shared_ptr<platform::sim::SimDesktop> desktop_;
  std::unique_ptr<framework::App> app_;
};

TEST_F(PanelTest, NamedSpotsSitOnTheWorkAreaAndTheSizeFollowsTheScale) {
  auto main = start({kPrimary}, {76, 40});
  struct Case {
    // On the 1920 x 1040 work area with a 76 x 40 panel: y = 1040 - 40 - 16 = 984, the centre x =
    // (1920 - 76) / 2 = 922 and the right x = 1920 - 76 - 16 = 1828. An unknown name is treated as
    // bottom-right.
    const char* name;
    platform::Point expected;
  } cases[] = {{"bottom-left", {16, 984}},
               {"bottom-center", {922, 984}},
               {"bottom-right", {1828, 984}},
               {"other", {1828, 984}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(place_panel_at_position(main, c.name).has_value());
    EXPECT_EQ(main.outer_position().value(), c.expected) << c.name;
  }
  app_->stop(0);
  auto scaled = start({Monitor{"hi", {0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5, true}});
  // The default request of 76 x 40 times 1.5.
  EXPECT_EQ(panel_target_physical_size(scaled).value(), (platform::Size{114, 60}));
  set_requested_panel_size(scaled.app(), {75, 41});  // 112.5 and 61.5 round away from zero
  EXPECT_EQ(panel_target_physical_size(scaled).value(), (platform::Size{113, 62}));
}

TEST_F(PanelTest, SizeRepairKeepsTheBottomCentreAndToleratesTwoPixels) {
  auto main = start({kPrimary}, {78, 42});
  ASSERT_TRUE(main.set_position(platform::Point{500, 500}).has_value());
  EXPECT_FALSE(repair_main_panel_size(main).value()) << "2 px off on both axes is close enough";
  // 79 is 3 px more than the wanted 76, just past the tolerance, so the repair must act.
  ASSERT_TRUE(main.set_size(platform::Size{79, 40}).has_value());
  EXPECT_TRUE(repair_main_panel_size(main).value());
  EXPECT_EQ(main.outer_size().value(), (platform::Size{76, 40}));
  // Bottom centre (539.5, 540) kept: x = round(500 + 39.5 - 38), y = 500 + 40 - 40.
  EXPECT_EQ(main.outer_position().value(), (platform::Point{502, 500}));
}

TEST_F(PanelTest, SaveWritesTheBottomCentreOnlyForACompactPanelOnScreen) {
  auto main = start({kPrimary}, {76, 40});
  const fs::path file = folders_.root() / "config" / "kestrune" / kMainWindowStateFile;
  ASSERT_TRUE(main.set_position(platform::Point{922, 984}).has_value());
  ASSERT_TRUE(save_main_window_spot(main).has_value());
  std::ifstream in(file);
  // The bottom centre of the panel: 922 + 76 / 2 = 960 and 984 + 40 = 1024.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "{\n  \"x\": 960.0,\n  \"y\": 1024.0,\n  \"v\": 2\n}");
  auto loaded = load_main_window_spot(app_->handle(), desktop_->monitors());
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->x, 960);

  // Removed so that a file found later could only come from a save that should have been refused.
  fs::remove(file);
  set_requested_panel_size(main.app(), {641, 40});  // expanded: refused without a write
  // A refused save is still a success to the caller; the absent file is what shows the refusal.
  ASSERT_TRUE(save_main_window_spot(main).has_value());
  EXPECT_FALSE(fs::exists(file));
  set_requested_panel_size(main.app(), {76, 40});
  ASSERT_TRUE(main.set_position(platform::Point{-5000, 200}).has_value());  // off-screen: refused
  ASSERT_TRUE(save_main_window_spot(main).has_value());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(PanelTest, EachApplicationKeepsItsOwnRequestedSize) {
  auto first = start({kPrimary});
  // Taken out of app_ so that the next start() does not destroy the first app. TearDown stops the
  // one in app_, hence the explicit stop at the end.
  auto first_app = std::move(app_);
  auto second = start({kPrimary});
  set_requested_panel_size(first.app(), {880, 640});
  EXPECT_EQ(panel_target_physical_size(first).value(), (platform::Size{880, 640}));
  // Still the default, although the first app has asked for 880 x 640: the request belongs to the
  // app and is not global.
  EXPECT_EQ(requested_panel_size(second.app()).width, 76);
  EXPECT_EQ(panel_target_physical_size(second).value(), (platform::Size{76, 40}));
  first_app->stop(0);
}

}  // namespace
}  // namespace tarvex::window_manager
