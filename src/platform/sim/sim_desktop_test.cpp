// The virtual desktop: monitors and scenes, placement, focus and z-order, events, failures.
#include "platform/sim/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/backend.hpp"

namespace tarvex::platform::sim {
namespace {

// Drives the virtual desktop through its public calls and checks the window state it reports and
// the events it raises. One scene, a monitor left of the origin at scale 1.5 and a primary one at
// scale 1, feeds the parser, the fixture and a file for the service factory. Tests that compare
// events clear the recorder after their setup, act, then match the event kinds in order. Expected
// positions are worked out from this scene, so changing its bounds or scales changes them too.
const char* kScene = R"({
  "monitors": [
    {"name": "LEFT", "bounds": {"x": -2560, "y": -360, "width": 2560, "height": 1440},
     "work_area": {"x": -2560, "y": -360, "width": 2560, "height": 1400}, "scale_factor": 1.5},
    {"name": "MAIN", "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080},
     "work_area": {"x": 0, "y": 0, "width": 1920, "height": 1040}, "primary": true}
  ]
})";

struct Recorder {
  std::vector<WindowEvent> events;
  // The listener holds a pointer to this recorder and is not unsubscribed here, so the recorder
  // must stay at the same address while the desktop raises events.
  void attach(Desktop& d) {
    d.subscribe([this](const WindowEvent& e) { events.push_back(e); });
  }
  std::vector<WindowEventKind> kinds() const {
    std::vector<WindowEventKind> k;
    for (auto& e : events) k.push_back(e.kind);
    return k;
  }
};

TEST(SimScene, DefaultSceneAndJsonScenes) {
  SimDesktop d;
  auto m = d.primary_monitor();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bounds, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(m->work_area, (Rect{0, 0, 1920, 1040}));
  EXPECT_EQ(m->scale_factor, 1.0);

  auto scene = SimDesktop::from_scene_json(Json::parse(kScene));
  ASSERT_TRUE(scene) << scene.error();
  auto monitors = (*scene)->monitors();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].name, "LEFT");
  EXPECT_EQ(monitors[0].bounds.x, -2560);
  // LEFT is first in the list, but MAIN carries the primary flag, so the first-monitor default
  // does not apply.
  EXPECT_FALSE(monitors[0].primary);
  EXPECT_EQ((*scene)->primary_monitor()->name, "MAIN");

  // Each scene breaks one rule: no monitors, a zero width, a negative scale factor, an array in
  // place of the object.
  for (
      const char* bad :
      {R"({"monitors": []})",
       R"({"monitors": [{"bounds": {"x": 0, "y": 0, "width": 0, "height": 5}}]})",
       R"({"monitors": [{"bounds": {"x": 0, "y": 0, "width": 5, "height": 5}, "scale_factor": -1}]})",
       R"([1])"}) {
    auto r = SimDesktop::from_scene_json(Json::parse(bad));
    EXPECT_FALSE(r) << bad;
  }
}

TEST(SimScene, TheFactoryHonoursTheEnvironment) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  auto dir =
      std::filesystem::temp_directory_path() / ("tarvex-scene-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "scene.json";
  // The temporary stream closes at the end of this statement, so the scene is on disk before the
  // factory reads it.
  std::ofstream(path) << kScene;

  // Builds a lookup that knows a single variable and reports any other as unset, so the real
  // environment does not reach the factory through it. The path is captured by value because the
  // lookup outlives this call.
  auto scene = [](std::filesystem::path file) -> EnvLookup {
    return [file](std::string_view name) -> std::optional<std::string> {
      if (name == "TARVEX_SIM_SCENE") return file.string();
      return std::nullopt;
    };
  };
  EXPECT_EQ(make_services(scene(path)).desktop()->monitors().size(), 2u);
  // Capturing has to start before the factory runs, since the message about the missing file is
  // written during that call.
  testing::internal::CaptureStderr();
  auto fallback = make_services(scene(dir / "missing.json")).desktop();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("TARVEX_SIM_SCENE"), std::string::npos);
  EXPECT_EQ(fallback->monitors().size(), 1u);
  std::filesystem::remove_all(dir);
}

class SimTest : public ::testing::Test {
 protected:
  std::shared_ptr<SimDesktop> d_ = *SimDesktop::from_scene_json(Json::parse(kScene));
  Recorder rec_;
  // Attached before the test body runs, so events from creating windows are recorded too; tests
  // clear them before the step they check.
  void SetUp() override { rec_.attach(*d_); }
  WindowId make(std::string label, WindowSpec spec = {}) {
    spec.label = std::move(label);
    auto id = d_->create_window(spec);
    EXPECT_TRUE(id) << id.error();
    return *id;
  }
};

TEST_F(SimTest, PlacementUsesTheMonitorAtTheLogicalPositionAndItsScale) {
  WindowSpec centred;
  centred.inner_size = {400, 300};
  centred.decorations = false;
  WindowId a = make("a", centred);
  // MAIN's work area is 1920 x 1040 and the window has no frame: (1920 - 400) / 2 = 760 and (1040
  // - 300) / 2 = 370.
  EXPECT_EQ(d_->window(a)->outer_position, (Point{760, 370}));  // centred in MAIN's work area

  WindowSpec left;
  left.inner_size = {400, 300};
  left.position = LogicalPoint{-1000, 100};  // at 1.5: (-1500, 150), on LEFT
  WindowId b = make("b", left);
  auto p = *d_->window(b);
  EXPECT_EQ(p.outer_position, (Point{-1500, 150}));
  // The requested size is logical, so LEFT's scale applies: 400 x 1.5 = 600 and 300 x 1.5 = 450.
  // The frame is not scaled and makes the outer size 616 x 489.
  EXPECT_EQ(p.inner_size, (Size{600, 450}));
  EXPECT_EQ(p.outer_size, (Size{600 + 2 * kFrameSide, 450 + kFrameTop + kFrameBottom}));
  EXPECT_EQ(d_->monitor_of(b)->name, "LEFT");

  // Off every monitor: the nearest one.
  ASSERT_TRUE(d_->set_outer_position(b, Point{-9000, 100}));
  EXPECT_EQ(d_->monitor_of(b)->name, "LEFT");
}

TEST_F(SimTest, MovingAcrossMonitorsRaisesMovedAndScaleChangedUserMovesToo) {
  WindowSpec s;
  s.inner_size = {100, 100};
  WindowId w = make("w", s);
  rec_.events.clear();
  ASSERT_TRUE(d_->set_outer_position(w, Point{-1000, 0}));
  // x = -1000 lies on LEFT, which spans -2560 to 0, so the scale goes from 1 to 1.5. The move is
  // reported before the scale change.
  EXPECT_EQ(rec_.kinds(), (std::vector<WindowEventKind>{WindowEventKind::Moved,
                                                        WindowEventKind::ScaleFactorChanged}));
  EXPECT_EQ(rec_.events[1].scale_factor, 1.5);
  rec_.events.clear();
  ASSERT_TRUE(d_->user_move(w, Point{100, 100}));
  ASSERT_TRUE(d_->user_resize(w, Size{200, 150}));
  EXPECT_EQ(rec_.kinds(), (std::vector<WindowEventKind>{WindowEventKind::Moved,
                                                        WindowEventKind::ScaleFactorChanged,
                                                        WindowEventKind::Resized}));
  EXPECT_EQ(rec_.events[0].position, (Point{100, 100}));
  EXPECT_EQ(rec_.events[2].size, (Size{200, 150}));
  rec_.events.clear();
  ASSERT_TRUE(d_->set_outer_position(w, Point{100, 100}));  // no change, no event
  EXPECT_TRUE(rec_.events.empty());
  // Monitors changing under a window.
  d_->set_monitors({Monitor{"ONLY", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 2.0, true}});
  // The window stays at (100, 100), inside the new monitor, so the scale going from 1 to 2 is the
  // one thing reported.
  EXPECT_EQ(rec_.kinds(), std::vector<WindowEventKind>{WindowEventKind::ScaleFactorChanged});
}

TEST_F(SimTest, OneFocusedWindowZOrderHideMinimiseAndDestroy) {
  WindowId a = make("a");
  WindowId b = make("b");
  EXPECT_EQ(d_->focused_window(), b);
  EXPECT_FALSE(d_->window(a)->focused);
  WindowSpec quiet;
  quiet.focusable = false;
  WindowId c = make("c", quiet);
  EXPECT_EQ(d_->focused_window(), b);
  // A window that cannot take the focus still opens on top, so z-order and focus are separate.
  EXPECT_EQ(d_->z_order().back(), c);

  ASSERT_TRUE(d_->set_focus(a));
  EXPECT_EQ(d_->focused_window(), a);
  EXPECT_FALSE(d_->window(b)->focused);
  EXPECT_EQ(d_->z_order().back(), a);
  ASSERT_TRUE(d_->set_focus(c));  // unfocusable: nothing changes
  EXPECT_EQ(d_->focused_window(), a);

  ASSERT_TRUE(d_->hide(a));  // the focus passes to the top-most window that can take it
  // From the bottom the order was b, c, a. With a hidden, c is higher than b but cannot take the
  // focus, so it is passed over.
  EXPECT_EQ(d_->focused_window(), b);
  ASSERT_TRUE(d_->minimize(b));
  EXPECT_TRUE(d_->window(b)->minimized);
  // With a hidden, b minimized and c unfocusable, there is no candidate left and the focus is
  // empty.
  EXPECT_EQ(d_->focused_window(), std::nullopt);
  ASSERT_TRUE(d_->unminimize(b));
  EXPECT_EQ(d_->focused_window(), b);
  ASSERT_TRUE(d_->show_inactive(a));
  EXPECT_EQ(d_->focused_window(), b);
  EXPECT_TRUE(d_->window(a)->visible);

  rec_.events.clear();
  ASSERT_TRUE(d_->destroy(b));
  EXPECT_FALSE(d_->window(b));
  EXPECT_EQ(d_->focused_window(), a);
  // Destroyed comes last, after any focus change the removal causes, and still carries the label
  // of a window that can no longer be looked up.
  EXPECT_EQ(rec_.events.back().kind, WindowEventKind::Destroyed);
  EXPECT_EQ(rec_.events.back().label, "b");
  auto gone = d_->show(b);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("no window"), std::string::npos);
}

TEST_F(SimTest, PropertiesMinimumSizeAndCentre) {
  WindowId w = make("w");
  ASSERT_TRUE(d_->set_title(w, "Tarvex"));
  ASSERT_TRUE(d_->set_always_on_top(w, true));
  ASSERT_TRUE(d_->set_skip_taskbar(w, true));
  ASSERT_TRUE(d_->set_resizable(w, false));
  ASSERT_TRUE(d_->set_ignore_cursor_events(w, true));
  ASSERT_TRUE(d_->set_decorations(w, false));
  auto p = *d_->window(w);
  EXPECT_EQ(p.title, "Tarvex");
  EXPECT_TRUE(p.always_on_top && p.skip_taskbar && !p.resizable && p.ignore_cursor_events &&
              !p.decorations);
  EXPECT_EQ(p.outer_size, p.inner_size);

  ASSERT_TRUE(d_->set_min_inner_size(w, Size{1000, 700}));
  EXPECT_EQ(d_->window(w)->inner_size, (Size{1000, 700}));
  ASSERT_TRUE(d_->set_inner_size(w, Size{10, 10}));
  // A size below the minimum is raised to it and succeeds, while a zero dimension is an error.
  EXPECT_EQ(d_->window(w)->inner_size, (Size{1000, 700}));
  EXPECT_FALSE(d_->set_inner_size(w, Size{0, 10}));
  ASSERT_TRUE(d_->center(w));
  EXPECT_EQ(d_->window(w)->outer_position, (Point{460, 170}));
}

TEST_F(SimTest, FailNextFailsOnlyTheNextOperationOfThatKind) {
  // Failures wait per kind of operation, so the title change neither meets nor uses up the two set
  // here.
  WindowId w = make("w");
  d_->fail_next(WindowOp::SetPosition, "position refused");
  d_->fail_next(WindowOp::Center, "centre refused");
  EXPECT_TRUE(d_->set_title(w, "other kinds still work"));
  auto r = d_->set_outer_position(w, Point{1, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "position refused");
  EXPECT_NE(d_->window(w)->outer_position, (Point{1, 1}));
  EXPECT_TRUE(d_->set_outer_position(w, Point{1, 1}));
  EXPECT_EQ(d_->center(w).error(), "centre refused");
}

TEST_F(SimTest, UserActionsCloseBoxFileDropTheme) {
  WindowId w = make("w");
  rec_.events.clear();
  ASSERT_TRUE(d_->user_close(w));
  ASSERT_TRUE(d_->request_close(w));
  ASSERT_TRUE(d_->drop_files(w, {"/tmp/a.txt"}));
  d_->set_theme("dark");
  EXPECT_EQ(rec_.kinds(), (std::vector<WindowEventKind>{
                              WindowEventKind::CloseRequested, WindowEventKind::CloseRequested,
                              WindowEventKind::FileDrop, WindowEventKind::ThemeChanged}));
  EXPECT_EQ(rec_.events[2].paths, std::vector<std::string>{"/tmp/a.txt"});
  EXPECT_EQ(rec_.events[3].theme, "dark");
  EXPECT_TRUE(d_->window(w));  // a close request alone destroys nothing
}

}  // namespace
}  // namespace tarvex::platform::sim
