// The edge-touch strip on a simulated desktop: scripted pointer paths on virtual time that do and
// do not bring the strip up, the click-through switch, and the settings as the pages send them.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "framework/testing/module_app.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/sim/sim_world.hpp"
#include "window_manager/core_access.hpp"
#include "window_manager/edge_touch.hpp"
#include "window_manager/geometry.hpp"

namespace tarvex::window_manager {
namespace {

using std::chrono::milliseconds;

TEST(SurfaceAccessJson, ObjectsAndArraysAsThePagesSendThem) {
  struct Case {
    Json value;
    std::optional<SurfaceAccessSettings> settings;
    const char* error;
  };
  const Case cases[] = {
      {{{"mode", "floating"}, {"edge", "left"}, {"dwellMs", 1200}, {"extra", 1}},
       SurfaceAccessSettings{SurfaceMode::Floating, SurfaceEdge::Left, 1200},
       nullptr},
      {Json::array({"floating", "left", 800}),
       SurfaceAccessSettings{SurfaceMode::Floating, SurfaceEdge::Left, 800}, nullptr},
      {{{"mode", "edge-touch"}, {"edge", "right"}, {"dwellMs", 0}},
       SurfaceAccessSettings{SurfaceMode::EdgeTouch, SurfaceEdge::Right, 0},
       nullptr},
      {{{"mode", "floating"}, {"edge", "left"}}, std::nullopt, "missing field `dwellMs`"},
      {Json::array({"floating", "left"}), std::nullopt,
       "invalid length 2, expected struct SurfaceAccessSettings with 3 elements"},
      {{{"mode", "hover"}, {"edge", "left"}, {"dwellMs", 1}},
       std::nullopt,
       "unknown variant `hover`, expected `edge-touch` or `floating`"},
      {{{"mode", "floating"}, {"edge", "middle"}, {"dwellMs", 1}},
       std::nullopt,
       "unknown variant `middle`, expected one of `bottom`, `top`, `left`, `right`"},
      {{{"mode", "floating"}, {"edge", "left"}, {"dwellMs", -5}},
       std::nullopt,
       "invalid type: integer `-5`, expected an unsigned integer for `dwellMs`"},
      {{{"mode", "floating"}, {"edge", "left"}, {"dwellMs", 2.5}},
       std::nullopt,
       "invalid type: floating point `2.5`, expected an unsigned integer for `dwellMs`"},
      {Json("floating"), std::nullopt,
       "invalid type: string \"floating\", expected struct SurfaceAccessSettings"},
  };
  for (const auto& c : cases) {
    auto read = surface_access_from_json(c.value);
    if (c.settings) {
      ASSERT_TRUE(read) << c.value.dump() << ": " << read.error();
      EXPECT_EQ(*read, *c.settings) << c.value.dump();
    } else {
      ASSERT_FALSE(read) << c.value.dump();
      EXPECT_EQ(read.error(), c.error);
    }
  }
  EXPECT_EQ(debug_text(SurfaceAccessSettings{}),
            "SurfaceAccessSettings { mode: EdgeTouch, edge: Bottom, dwell_ms: 500 }");
}

// A 1000 x 600 primary monitor with a second of 800 x 600 on its right; the panel `main` is a
// 200 x 100 window at (400, 200) of the primary.
class EdgeTouchApp : public ::testing::Test {
 protected:
  EdgeTouchApp()
      : world_(make_world()),
        app_(framework::testing::ModuleApp::Options{
            .windows = {"main"}, .world = world_, .build = [this](framework::AppBuilder& b) {
              auto access = std::make_shared<CoreAccess>();
              access->suppress_after_edge_touch = [this](SteadyTime now) { suppressed_at_ = now; };
              b.manage(access);
            }}) {
    set_requested_panel_size(handle(), {76, 40});
    main().set_decorations(false);
    main().set_position(platform::Point{400, 200});
    main().set_size(platform::Size{200, 100});
    app_.page().listen("edge-touch-activated");
    set_tracking_output(handle(), [this](std::string line) {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    });
  }
  ~EdgeTouchApp() override {
    stop_mouse_tracking(handle());
    app_.settle();  // a switch the last move asked for writes to this fixture's lines
  }

  static std::shared_ptr<platform::sim::SimWorld> make_world() {
    auto w = platform::sim::SimWorld::create(Json::parse(R"({
      "monitors": [
        {"name": "A", "bounds": {"x": 0, "y": 0, "width": 1000, "height": 600}, "primary": true},
        {"name": "B", "bounds": {"x": 1000, "y": 0, "width": 800, "height": 600}}
      ],
      "apps": [{"kind": "window", "title": "Work", "process": "work.exe", "hwnd": 72000,
                "bounds": {"x": 50, "y": 50, "width": 300, "height": 200}, "focused": true}],
      "cursor": {"x": 10, "y": 10}
    })"));
    EXPECT_TRUE(w) << w.error();
    return *w;
  }

  framework::AppHandle handle() { return app_.handle(); }
  framework::Window main() { return *handle().window("main"); }
  void start(SurfaceAccessSettings settings = {}) {
    update_surface_access(handle(), settings);
    start_mouse_tracking(handle(), main());
    app_.settle();
  }
  void move(int x, int y) {
    ASSERT_TRUE(world_->act({{"type", "mouse"}, {"action", "move"}, {"x", x}, {"y", y}}));
    app_.settle();
  }
  // Virtual time on by `ms`, one tick at a time.
  void wait(int ms) {
    for (int t = 0; t < ms; t += 50) app_.advance(milliseconds(50));
  }
  std::vector<Json> activations() {
    std::vector<Json> out;
    for (const auto& e : app_.page().received())
      if (e.name == "edge-touch-activated") out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  std::shared_ptr<platform::sim::SimWorld> world_;
  framework::testing::ModuleApp app_;
  std::optional<SteadyTime> suppressed_at_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(EdgeTouchApp, ADwellInTheMiddleOfTheBottomEdgeBringsUpTheStrip) {
  start();
  move(500, 598);
  wait(500);  // the dwell starts at the first tick that sees the pointer: 450 ms so far
  EXPECT_TRUE(activations().empty());
  wait(50);
  ASSERT_EQ(activations().size(), 1u);
  EXPECT_EQ(activations()[0], (Json{{"edge", "bottom"}}));
  // The strip: 96 x 18 CSS px at the bottom centre, flush with the monitor's bottom, on top,
  // shown and interactive; the move and full-screen suppressions set.
  auto props = main().props();
  ASSERT_TRUE(props);
  EXPECT_EQ(props->outer_position.x, 500 - 48);
  EXPECT_EQ(props->outer_position.y, 600 - 18);
  EXPECT_EQ(props->inner_size.width, 96u);
  EXPECT_TRUE(props->visible);
  EXPECT_TRUE(suppressed_at_);
  EXPECT_EQ(requested_panel_size(handle()).width, 96);

  // Resting on in the zone does not fire again; leaving and coming back does, after a new dwell.
  wait(1000);
  EXPECT_EQ(activations().size(), 1u);
  move(500, 500);
  wait(50);
  set_requested_panel_size(handle(), {76, 40});
  move(600, 599);
  wait(500);
  EXPECT_EQ(activations().size(), 1u);
  wait(50);
  EXPECT_EQ(activations().size(), 2u);
}

TEST_F(EdgeTouchApp, PathsOutsideTheZoneOrTooShortNeverActivate) {
  start();
  struct Path {
    const char* why;
    std::vector<std::pair<int, int>> points;  // one per tick
  };
  const std::vector<Path> paths = {
      {"34 % along the edge", std::vector<std::pair<int, int>>(12, {340, 599})},
      {"65 % along the edge", std::vector<std::pair<int, int>>(12, {650, 599})},
      {"4 px above the bottom", std::vector<std::pair<int, int>>(12, {500, 596})},
      {"the left edge while the bottom is set", std::vector<std::pair<int, int>>(12, {1, 300})},
      {"leaving after 450 ms",
       {{500, 599},
        {500, 599},
        {500, 599},
        {500, 599},
        {500, 599},
        {500, 599},
        {500, 599},
        {500, 599},
        {500, 599},
        {500, 599},
        {500, 590},
        {500, 599},
        {500, 599},
        {500, 599}}},
      {"the other monitor's corner", std::vector<std::pair<int, int>>(12, {1001, 599})},
  };
  for (const auto& path : paths) {
    for (auto [x, y] : path.points) {
      move(x, y);
      wait(50);
    }
    EXPECT_TRUE(activations().empty()) << path.why;
    move(10, 10);
    wait(50);
  }
  // Moving from 34 % to 36 % starts the dwell only at 35 %.
  move(340, 599);
  wait(300);
  move(360, 599);
  wait(500);
  EXPECT_TRUE(activations().empty());
  wait(50);
  EXPECT_EQ(activations().size(), 1u);
}

TEST_F(EdgeTouchApp, AFullScreenApplicationSuppressesTheDwellOncePerStay) {
  auto full = world_->open_editor(Json::parse(R"({"kind": "window", "title": "Film",
      "process": "film.exe", "bounds": {"x": 0, "y": 0, "width": 1000, "height": 600},
      "focused": true})"));
  ASSERT_TRUE(full) << full.error();
  start();
  move(500, 599);
  wait(2000);
  EXPECT_TRUE(activations().empty());
  ASSERT_TRUE(world_->act({{"type", "close"}, {"window", *full}}));
  wait(500);
  EXPECT_TRUE(activations().empty());  // still the same stay
  move(500, 400);
  wait(50);
  move(500, 599);
  wait(550);
  EXPECT_EQ(activations().size(), 1u);
}

TEST_F(EdgeTouchApp, OtherEdgesDwellsAndTheChatSizedPanel) {
  start({SurfaceMode::EdgeTouch, SurfaceEdge::Top, 0});  // stored as 200 ms
  EXPECT_EQ(surface_access(handle()).dwell_ms, 200u);
  move(1400, 1);  // the middle of the second monitor's top edge
  wait(200);
  EXPECT_TRUE(activations().empty());
  wait(50);
  ASSERT_EQ(activations().size(), 1u);
  EXPECT_EQ(activations()[0], (Json{{"edge", "top"}}));
  // Still the bottom centre of the monitor dwelled on.
  EXPECT_EQ(main().props()->outer_position.x, 1000 + (800 - 96) / 2);
  EXPECT_EQ(main().props()->outer_position.y, 600 - 18);

  update_surface_access(handle(), {SurfaceMode::EdgeTouch, SurfaceEdge::Right, 5000});
  EXPECT_EQ(surface_access(handle()).dwell_ms, 2000u);
  set_requested_panel_size(handle(), {880, 640});
  move(1799, 300);
  wait(2500);
  // The chat is open: nothing changes, nothing is announced, and the stay counts as handled.
  EXPECT_EQ(activations().size(), 1u);
  EXPECT_EQ(requested_panel_size(handle()).width, 880);
}

TEST_F(EdgeTouchApp, ThePanelTakesThePointerOnlyWhileThePointerIsOverIt) {
  start({SurfaceMode::Floating, SurfaceEdge::Bottom, 500});
  EXPECT_TRUE(main().props()->ignore_cursor_events);  // first tick: outside, click-through
  move(450, 250);
  wait(50);
  EXPECT_FALSE(main().props()->ignore_cursor_events);
  move(600, 300);  // the far corner is still inside
  wait(50);
  EXPECT_FALSE(main().props()->ignore_cursor_events);
  move(601, 300);
  wait(50);
  EXPECT_TRUE(main().props()->ignore_cursor_events);
  move(500, 599);
  wait(1000);
  EXPECT_TRUE(activations().empty());  // floating mode has no strip

  auto got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find("] [EDGE_TOUCH][RUST] 🖱️ LEAVE: Mouse (10, 10) Left Overlay. "
                        "Make Click-Through. | Rel: (-390, -190)"),
            std::string::npos)
      << got[0];
  EXPECT_NE(
      got[1].find("🖱️ ENTER: Mouse (450, 250) Entered Overlay (200x100) | Rel: (50, 50)"),
      std::string::npos)
      << got[1];
  EXPECT_NE(got[2].find("LEAVE: Mouse (601, 300)"), std::string::npos);

  // Switching the mode re-applies the switch at once, without the pointer moving.
  update_surface_access(handle(), {SurfaceMode::EdgeTouch, SurfaceEdge::Bottom, 500});
  wait(50);
  EXPECT_EQ(lines().size(), 4u);
}

// A press follows the move that brought the pointer at once: the switch is made as the move passes
// the input hook, with no tick in between; a panel that moves under a still pointer waits for one.
TEST_F(EdgeTouchApp, ThePanelTakesAPressThatFollowsThePointerAtOnce) {
  start({SurfaceMode::Floating, SurfaceEdge::Bottom, 500});
  ASSERT_TRUE(main().props()->ignore_cursor_events);
  move(450, 250);
  EXPECT_FALSE(main().props()->ignore_cursor_events);
  move(700, 250);
  EXPECT_TRUE(main().props()->ignore_cursor_events);
  ASSERT_TRUE(world_->act({{"type", "mouse"}, {"action", "down"}, {"x", 450}, {"y", 260}}));
  app_.settle();
  EXPECT_FALSE(main().props()->ignore_cursor_events);
  ASSERT_TRUE(world_->act({{"type", "mouse"}, {"action", "up"}, {"x", 450}, {"y", 260}}));

  main().set_position(platform::Point{0, 400});
  app_.settle();
  EXPECT_FALSE(main().props()->ignore_cursor_events);
  wait(50);
  EXPECT_TRUE(main().props()->ignore_cursor_events);
  EXPECT_EQ(lines().size(), 5u);  // one line per switch, none twice
}

TEST_F(EdgeTouchApp, ASecondStartLeavesOneLoopAndAStopEndsIt) {
  start({SurfaceMode::Floating, SurfaceEdge::Bottom, 500});
  start_mouse_tracking(handle(), main());
  app_.settle();
  EXPECT_TRUE(mouse_tracking_running(handle()));
  const std::size_t before = lines().size();
  move(450, 250);
  wait(100);
  EXPECT_EQ(lines().size(), before + 1);  // one ENTER: one loop
  stop_mouse_tracking(handle());
  EXPECT_FALSE(mouse_tracking_running(handle()));
  move(10, 10);
  wait(100);
  EXPECT_EQ(lines().size(), before + 1);
}

}  // namespace
}  // namespace tarvex::window_manager
