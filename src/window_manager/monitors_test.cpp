// The system rules of placement on scenes: the monitor list and its signature, points and
// rectangles on several monitors with negative coordinates and mixed scales, a monitor removed,
// and the classification of the foreground window.
#include <gtest/gtest.h>

#include "platform/sim/sim_world.hpp"
#include "window_manager/monitors.hpp"

namespace tarvex::window_manager {
namespace {

using platform::NativeWindow;
using platform::sim::SimWorld;

// The scale only goes into the scene; the bounds stay physical pixels whatever it is. No work area
// is given here, so a test that needs one smaller than the monitor writes its own entry.
Json monitor(const char* name, int x, int y, int w, int h, bool primary = false,
             double scale = 1.0) {
  return {{"name", name},
          {"bounds", {{"x", x}, {"y", y}, {"width", w}, {"height", h}}},
          {"primary", primary},
          {"scale_factor", scale}};
}

// load must run first in each test: act, view, open and own_panel all dereference the world or the
// desktop it stores. A window counts as this program's own only when its handle is in the set that
// own_panel fills.
class SceneTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE works only in a function returning void, so the new world is left in members
  // instead of being returned.
  void load(Json scene) {
    auto w = SimWorld::create(scene);
    ASSERT_TRUE(w) << w.error();
    world = *w;
    desk = world->desktop();
  }
  void act(const Json& action) {
    auto r = world->act(action);
    ASSERT_TRUE(r) << action.dump() << ": " << r.error();
  }
  // The view holds references into the current desktop and input, so it must not be used after
  // load replaces the world. The simulated desktop stands in for both the monitor and the window
  // service. The ownership test reads the set at each call, so panels added later are recognised
  // too.
  SystemView view() {
    return SystemView{*desk, *desk, *world->input(),
                      [this](NativeWindow h) { return own.count(h) != 0; }};
  }
  // The opened window is never added to the own set, so the rules see it as external. A failure is
  // checked with EXPECT because ASSERT cannot be used in a function that returns a value.
  NativeWindow open(const Json& spec) {
    auto id = world->open_editor(spec);
    EXPECT_TRUE(id) << id.error();
    return platform::native_handle(*id);
  }
  // The panel is created unfocused, since tests that open one rely on the foreground window
  // staying where it was. Position and size are logical units, which equal physical pixels only at
  // scale 1.
  NativeWindow own_panel(int x, int y, int w, int h) {
    platform::WindowSpec spec;
    spec.label = "main";
    spec.decorations = false;
    spec.focused = false;
    spec.position = platform::LogicalPoint{double(x), double(y)};
    spec.inner_size = platform::LogicalSize{double(w), double(h)};
    auto id = desk->create_window(spec);
    EXPECT_TRUE(id);
    own.insert(platform::native_handle(*id));
    return platform::native_handle(*id);
  }
  std::shared_ptr<SimWorld> world;
  std::shared_ptr<platform::sim::SimDesktop> desk;
  std::set<NativeWindow> own;
};

// The spans, end excluded, are x -1280 to 0 and y -200 to 824 for LEFT, 0 to 1920 and 0 to 1080
// for MAIN, 1920 to 4480 and 0 to 1440 for RIGHT. The monitors share side borders but not tops or
// bottoms, so some points beside a monitor belong to none.
const Json kThree = {
    {"apps", Json::array()},
    {"monitors",
     {monitor("LEFT", -1280, -200, 1280, 1024, false, 1.25),
      monitor("MAIN", 0, 0, 1920, 1080, true), monitor("RIGHT", 1920, 0, 2560, 1440, false, 1.5)}}};

TEST_F(SceneTest, MonitorListSignatureAndPoints) {
  load(kThree);
  auto list = list_monitors(*desk);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(debug_text((*list)[0]),
            "MonitorInfo { x: -1280, y: -200, width: 1280, height: 1024, is_primary: false }");
  EXPECT_EQ(monitor_layout_signature(*desk),
            "-1280:-200:1280:1024:0|0:0:1920:1080:1|1920:0:2560:1440:0");

  struct Case {
    double x, y;
    std::string found;  // a monitor's x, or the error
  };
  // The points probe each edge. LEFT ends at -200 + 1024 = 824, so row 823 is in and 824 is out;
  // RIGHT ends at 1920 + 2560 = 4480. The fractions show that coordinates are not rounded or cut
  // first: 1919.5 rounded would land on RIGHT, and -0.5 cut to 0 would land on MAIN.
  for (const auto& c :
       std::vector<Case>{{-1, -200, "-1280"},
                         {-1280, 823, "-1280"},
                         {-1280, 824, "No monitor contains point (-1280, 824)"},
                         {1919.5, 500, "0"},
                         {1920, 500, "1920"},
                         {4480, 0, "No monitor contains point (4480, 0)"},
                         {100.5, -0.5, "No monitor contains point (100.5, -0.5)"}}) {
    auto m = monitor_at_point(*desk, c.x, c.y);
    EXPECT_EQ(m ? std::to_string(m->x) : m.error(), c.found) << c.x << "," << c.y;
  }

  // The same layout listed in another order signs the same; a tiny monitor signs nothing.
  Json reordered = kThree;
  std::swap(reordered["monitors"][0], reordered["monitors"][2]);
  act({{"type", "scene"}, {"scene", {{"monitors", reordered["monitors"]}}}});
  EXPECT_EQ(monitor_layout_signature(*desk),
            "-1280:-200:1280:1024:0|0:0:1920:1080:1|1920:0:2560:1440:0");
  // A width of exactly 100 is already too small, and one such monitor voids the whole signature
  // even though MAIN is fine.
  act({{"type", "scene"},
       {"scene",
        {{"monitors",
          {monitor("MAIN", 0, 0, 1920, 1080, true), monitor("TINY", 1920, 0, 100, 768)}}}}});
  EXPECT_FALSE(monitor_layout_signature(*desk));
}

TEST_F(SceneTest, UnreadableMonitorsAreSkippedAndAnEmptyListFails) {
  Json scene = kThree;
  // MAIN fails from the start, through the scene; the other two are made to fail by name further
  // down, which leaves no readable monitor.
  scene["monitors"][1]["info_fails"] = true;
  load(scene);
  auto list = list_monitors(*desk);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  // RIGHT moves up to index 1, as the skipped monitor leaves no gap in the list.
  EXPECT_EQ((*list)[1].x, 1920);
  for (const char* name : {"LEFT", "RIGHT"}) desk->set_monitor_info_fails(name, true);
  EXPECT_EQ(list_monitors(*desk).error(), "No monitors detected");
  // Both callers pass on the list's error instead of reporting their own about the point or the
  // primary monitor.
  EXPECT_EQ(monitor_at_point(*desk, 0, 0).error(), "No monitors detected");
  EXPECT_EQ(keep_rect_on_visible_monitor(*desk, 0, 0, 10, 10).error(), "No monitors detected");
  EXPECT_FALSE(monitor_layout_signature(*desk));
}

TEST_F(SceneTest, KeepingARectVisibleAfterItsMonitorWasRemoved) {
  load(kThree);
  struct Case {
    double x, y, w, h, ex, ey;
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      auto p = keep_rect_on_visible_monitor(*desk, c.x, c.y, c.w, c.h);
      ASSERT_TRUE(p) << p.error();
      EXPECT_DOUBLE_EQ(p->x, c.ex) << c.x << "," << c.y;
      EXPECT_DOUBLE_EQ(p->y, c.ey) << c.x << "," << c.y;
    }
  };
  // These rectangles must come back unchanged, although the first two lie outside the primary. The
  // third spans x -1330 to -1230 and LEFT starts at -1280, so 50 of its 100 pixels are visible,
  // which is just enough.
  check({{-1000, -100, 300, 100, -1000, -100},  // on LEFT, above the primary's top
         {3000, 1300, 400, 100, 3000, 1300},    // on RIGHT, below the primary's bottom
         {-1330, 400, 100, 30, -1330, 400}});   // exactly half on LEFT
  act({{"type", "scene"},
       {"scene", {{"monitors", {kThree["monitors"][1], kThree["monitors"][2]}}}}});
  // With LEFT gone the first rectangle touches no monitor and lands 16 pixels inside the primary's
  // left and top edges. The last one cannot fit a width of 3000 into 1920, so x becomes (1920 -
  // 3000) / 2 = -540, while y = 500 fits and is kept.
  check({{-1000, -100, 300, 100, 16, 16},  // LEFT is gone: clamped onto the primary
         {3000, 1300, 400, 100, 3000, 1300},
         {-5000, 500, 3000, 100, -540, 500}});  // wider than the primary: centred
}

TEST_F(SceneTest, ForegroundClassification) {
  load({{"apps", Json::array()},
        {"monitors",
         {{{"name", "MAIN"},
           {"bounds", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}},
           {"work_area", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1040}}}},
          monitor("LEFT", -1280, 0, 1280, 1024, false, 1.25)}}});
  auto rect = [](int x, int y, int w, int h) {
    return Json{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  };
  // Every edge of this window lies 2 pixels inside LEFT: it spans x -1278 to -2 and y 2 to 1022 on
  // a monitor of -1280 to 0 and 0 to 1024. That still counts as full screen.
  NativeWindow player = open({{"kind", "window"},
                              {"process", "player.exe"},
                              {"decorations", false},
                              {"bounds", rect(-1278, 2, 1276, 1020)}});
  NativeWindow short_player = open({{"kind", "window"},
                                    {"process", "player.exe"},
                                    {"decorations", false},
                                    {"bounds", rect(-1280, 0, 1280, 1021)}});
  // This covers all 1080 rows, including the 40 below the work area, which ends at 1040.
  NativeWindow full_main =
      open({{"kind", "window"}, {"decorations", false}, {"bounds", rect(0, 0, 1920, 1080)}});
  NativeWindow editor = open({{"kind", "editor"}});
  // An unreadable class name must not stop the classification; the rectangle then decides.
  NativeWindow no_class = open({{"kind", "window"},
                                {"class_name_fails", true},
                                {"decorations", false},
                                {"bounds", rect(0, 0, 1920, 1080)}});
  NativeWindow panel = own_panel(800, 900, 300, 80);
  NativeWindow shell_desktop = 0, taskbar = 0;
  // The shell's windows belong to the world and are not opened by the test, so their handles are
  // looked up by class in a snapshot. Zero means not found, and the asserts below stop the test
  // then.
  const Json snap = world->snapshot();
  for (const auto& w : snap["shell"]) {
    if (w["class"] == "Progman") shell_desktop = w["hwnd"].get<NativeWindow>();
    if (w["class"] == "Shell_TrayWnd") taskbar = w["hwnd"].get<NativeWindow>();
  }
  ASSERT_NE(shell_desktop, 0);
  ASSERT_NE(taskbar, 0);
  struct Case {
    std::optional<NativeWindow> front;
    const char* kind;
    bool external;
  };
  // The two answers are independent. The desktop and the taskbar are classed with our own windows,
  // yet they still count as external because their handles are not ours; only our panel and an
  // absent foreground window give no external window.
  for (const auto& c : std::vector<Case>{{player, "full_screen", true},
                                         {short_player, "windowed", true},  // 3 px short
                                         {full_main, "full_screen", true},
                                         {editor, "windowed", true},
                                         {no_class, "full_screen", true},
                                         {shell_desktop, "desktop_or_own", true},
                                         {taskbar, "desktop_or_own", true},
                                         {panel, "desktop_or_own", false},
                                         {std::nullopt, "desktop_or_own", false}}) {
    act({{"type", "foreground"}, {"window", c.front ? Json(*c.front) : Json(nullptr)}});
    EXPECT_STREQ(to_string(foreground_fullscreen_state(view())), c.kind)
        << (c.front ? *c.front : 0);
    EXPECT_EQ(foreground_external_window(view()).has_value(), c.external);
  }
}

TEST_F(SceneTest, TheWindowUnderThePointerAndTheMonitorRects) {
  load(kThree);
  // The editor has the focus and is therefore the answer expected whenever the pointer gives no
  // external window.
  NativeWindow editor =
      open({{"kind", "editor"},
            {"focused", true},
            {"bounds", {{"x", 100}, {"y", 100}, {"width", 600}, {"height", 400}}}});
  NativeWindow other = open(
      {{"kind", "window"}, {"bounds", {{"x", 2000}, {"y", 100}, {"width", 600}, {"height", 400}}}});
  own_panel(900, 900, 200, 60);
  auto view_now = view();
  act({{"type", "mouse"}, {"x", 2100}, {"y", 200}});
  EXPECT_EQ(external_window_under_cursor(view_now), other);
  act({{"type", "mouse"}, {"x", 300}, {"y", 300}});  // over the editor's text control
  EXPECT_EQ(external_window_under_cursor(view_now), editor);
  act({{"type", "mouse"}, {"x", 950}, {"y", 920}});  // over our own panel: the foreground
  EXPECT_EQ(external_window_under_cursor(view_now), editor);
  // The two lookups treat a failed pointer query differently: the window search falls back to the
  // foreground, while the monitor search reports the error.
  world->input()->set_cursor_query_fails(true);
  EXPECT_EQ(external_window_under_cursor(view_now), editor);
  EXPECT_EQ(monitor_rect_under_cursor(view_now).error(), "GetCursorPos failed");
  world->input()->set_cursor_query_fails(false);

  // Unlike monitor_at_point, this lookup accepts a point on no monitor and takes the closest one,
  // here LEFT.
  act({{"type", "mouse"}, {"x", -5000}, {"y", 300}});  // off every monitor: the nearest
  EXPECT_EQ(*monitor_rect_under_cursor(view_now), (MonitorRect{-1280, -200, 1280, 1024}));
  EXPECT_EQ(*monitor_rect_for_window(view_now, std::nullopt), (MonitorRect{0, 0, 1920, 1080}));
  EXPECT_EQ(*monitor_rect_for_window(view_now, other), (MonitorRect{1920, 0, 2560, 1440}));
  // No window was opened with this handle, so no monitor can be found for it.
  EXPECT_EQ(monitor_rect_for_window(view_now, 4242).error(), "Invalid monitor handle");
  desk->set_monitor_info_fails("RIGHT", true);
  EXPECT_EQ(monitor_rect_for_window(view_now, other).error(), "GetMonitorInfoW failed");
  // Without a foreground window there is nothing to fall back on, which gives the same error as an
  // unknown handle.
  act({{"type", "foreground"}, {"window", nullptr}});
  EXPECT_EQ(monitor_rect_for_window(view_now, std::nullopt).error(), "Invalid monitor handle");
}

}  // namespace
}  // namespace tarvex::window_manager
