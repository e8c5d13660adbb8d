// Tests of the window plugin through test pages, behind the program's own permission table.
#include "framework/plugins/window.hpp"

#include <gtest/gtest.h>

#include "config/permissions.hpp"
#include "framework/page_host.hpp"
#include "framework/permissions.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/sim/sim_world.hpp"

namespace tarvex::framework {
namespace {

using platform::WindowOp;

// The program's table; "stranger" is a window the table does not name.
class WindowPluginTest : public ::testing::Test {
 protected:
  // Builds the fixture in dependency order: the simulated world, a context holding the permission
  // table and windows, then the app with the plugin, started last so that pages can call into a
  // running loop.
  void SetUp() override {
    // The two monitors share the edge x = 1920, which the point lookups later probe from both
    // sides. The left one gives no scale factor and the right one gives 1.5, so moving a window
    // across that edge changes its scale.
    auto world =
        platform::sim::SimWorld::create(Json::parse(R"({"apps": [], "cursor": {"x": 300, "y": 200},
          "monitors": [
            {"name": "left", "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080},
             "work_area": {"x": 0, "y": 0, "width": 1920, "height": 1040}, "primary": true},
            {"name": "right", "bounds": {"x": 1920, "y": 0, "width": 2560, "height": 1440},
             "scale_factor": 1.5}]})"));
    ASSERT_TRUE(world) << world.error();
    world_ = *world;
    desk_ = world_->desktop();

    Context ctx;
    ctx.product_name = "Tarvex Test";
    ctx.identifier = "com.tarvex.test";
    ctx.permissions = config::permission_table();
    // The label is moved into the spec first, so the title must be built from `c.spec.label`; the
    // parameter is already moved from by then.
    auto window = [](std::string label, bool visible, bool decorations) {
      WindowConfig c;
      c.spec.label = std::move(label);
      c.spec.title = "Title of " + c.spec.label;
      c.spec.visible = visible;
      c.spec.decorations = decorations;
      // Given in logical units; on the left monitor the tests read back the same numbers, 100 and
      // 50, as physical pixels.
      c.spec.position = platform::LogicalPoint{100, 50};
      c.spec.inner_size = {400, 300};
      return c;
    };
    // The mix is deliberate: `main` is visible without a frame, `unified` hidden with one, so the
    // geometry and state tests have both cases. The listing test also expects the labels in this
    // order.
    ctx.windows = {window("main", true, false), window("unified", false, true),
                   window("stranger", true, true)};

    AppBuilder b;
    // Virtual time moves only when it is advanced, and no test here advances it, so runtime timers
    // stay quiet. The services are built on the same world as `desk_`, which lets a test act as
    // the user and see the effect in the app.
    b.time(std::make_shared<VirtualTime>()).platform(platform::sim::make_sim_services(world_));
    auto plugin = std::make_unique<WindowPlugin>();
    // Taken before ownership moves to the builder; moving the `unique_ptr` leaves the plugin at
    // the same address, so `drags()` can still be read through it.
    plugin_ = plugin.get();
    b.plugin(std::move(plugin));
    auto built = b.build(std::move(ctx));
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
    app_->start_in_background();
  }
  // GoogleTest runs this even when a fatal assertion ended SetUp early, in which case `app_` may
  // still be empty.
  void TearDown() override {
    if (app_) app_->stop();
  }

  // The label decides which window the page speaks for, and the origin is the other input to the
  // permission check; the default origin is the one the granted calls use.
  std::shared_ptr<TestPage> page(const std::string& label, Origin origin = {}) {
    return TestPage::attach(app_->handle(), label, origin);
  }
  // Reads the window's state through the app handle, not through a plugin command, so a test can
  // check a command's effect independently of its answer. It uses EXPECT because the fatal ASSERT
  // macros need a function returning void.
  platform::WindowProps props(const std::string& label) {
    auto w = app_->handle().window(label);
    EXPECT_TRUE(w) << label;
    auto p = w->props();
    EXPECT_TRUE(p) << p.error();
    return *p;
  }

  std::shared_ptr<platform::sim::SimWorld> world_;
  std::shared_ptr<platform::sim::SimDesktop> desk_;
  WindowPlugin* plugin_ = nullptr;
  // Declared last, so it is destroyed first, while the world and desktop above it still exist.
  std::optional<App> app_;
};

TEST_F(WindowPluginTest, WelcomeSeedPathListsThenShowsMain) {
  auto main = page("main");
  auto all = main->call("plugin:window|get_all_windows");
  ASSERT_TRUE(all.ok) << all.value;
  EXPECT_EQ(all.value, (Json{"main", "unified", "stranger"}));

  // `main` starts visible, so it is hidden behind the plugin's back first; otherwise the check
  // after `show` would pass even if the command did nothing.
  ASSERT_TRUE(app_->handle().window("main")->hide());
  auto shown = main->call("plugin:window|show", {{"label", "main"}});
  ASSERT_TRUE(shown.ok) << shown.value;
  EXPECT_EQ(shown.value, nullptr);
  EXPECT_TRUE(props("main").visible);

  // Whether the table grants focus is the table's choice; the seed ignores a refusal.
  auto focus = main->call("plugin:window|set_focus", {{"label", "main"}});
  if (focus.ok)
    EXPECT_EQ(desk_->focused_window(), desk_->find("main"));
  else
    EXPECT_EQ(focus.value, "Command plugin:window|set_focus not allowed by ACL");
}

TEST_F(WindowPluginTest, SetFocusWhereATableGrantsIt) {
  // A minimal table with one grant for one window, so the test does not depend on what the
  // program's own table says about focus.
  auto table = build_permission_table(Json::parse(R"({
    "manifests": {"core:window": {"default": []}},
    "capabilities": [{"windows": ["main"], "permissions": ["core:window:allow-set-focus"]}]})"));
  ASSERT_TRUE(table) << table.error();
  install_permission_gate(app_->handle(),
                          std::make_shared<const PermissionTable>(std::move(*table)));
  auto main = page("main");
  // Focus is put on another window first, so finding it on `main` afterwards can only come from
  // the command.
  ASSERT_TRUE(desk_->user_focus(desk_->find("stranger").value()));
  auto r = main->call("plugin:window|set_focus");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(desk_->focused_window(), desk_->find("main"));
  EXPECT_FALSE(main->call("plugin:window|show").ok);  // this table grants nothing else
}

TEST_F(WindowPluginTest, TheGateRefusesWhatTheTableDoesNotGrant) {
  auto main = page("main");
  auto stranger = page("stranger");
  // Same label as the local page but a remote origin: `show` is refused here and granted to the
  // local page at the end, so the label alone does not earn a grant.
  auto remote = page("main", Origin{OriginKind::Remote, "https://elsewhere.example"});
  struct Case {
    std::shared_ptr<TestPage> page;
    const char* command;
    Json args;
  };
  // The rows vary one thing at a time: a window the table does not name, a remote origin, commands
  // not granted to `main`, and `Show`, which differs from the granted `show` by a capital letter.
  const Case refused[] = {
      {stranger, "plugin:window|get_all_windows", Json::object()},
      {stranger, "plugin:window|show", {{"label", "main"}}},
      {remote, "plugin:window|show", Json::object()},
      {main, "plugin:window|set_size", {{"value", {{"Physical", {{"width", 1}, {"height", 1}}}}}}},
      {main, "plugin:window|set_position", Json::object()},
      {main, "plugin:window|close", Json::object()},
      {main, "plugin:window|Show", Json::object()},
  };
  for (const auto& c : refused) {
    auto r = c.page->call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value, std::string("Command ") + c.command + " not allowed by ACL");
  }
  EXPECT_EQ(props("main").inner_size, (platform::Size{400, 300}));  // nothing reached the window
  EXPECT_TRUE(main->call("plugin:window|show").ok);  // granted just beside the refusals
}

TEST_F(WindowPluginTest, ActsOnTheCallingWindowOrTheNamedOne) {
  auto main = page("main");
  auto unified = page("unified");
  // No label is given, so the command falls on the caller's own window; `unified` is checked too,
  // to show that it was left alone.
  ASSERT_TRUE(main->call("plugin:window|set_ignore_cursor_events", {{"value", true}}).ok);
  EXPECT_TRUE(props("main").ignore_cursor_events);
  EXPECT_FALSE(props("unified").ignore_cursor_events);

  ASSERT_TRUE(unified->call("plugin:window|show").ok);
  EXPECT_TRUE(props("unified").visible);
  ASSERT_TRUE(unified->call("plugin:window|hide", {{"label", "main"}}).ok);
  EXPECT_FALSE(props("main").visible);
  EXPECT_EQ(unified->call("plugin:window|is_visible", {{"label", "main"}}).value, false);
  EXPECT_EQ(unified->call("plugin:window|is_visible").value, true);

  // The second request comes from `unified` but names `main`, and the record holds `main` twice:
  // what is kept is the target's label, not the caller's.
  ASSERT_TRUE(main->call("plugin:window|start_dragging").ok);
  ASSERT_TRUE(unified->call("plugin:window|start_dragging", {{"label", "main"}}).ok);
  EXPECT_EQ(plugin_->drags(), (std::vector<std::string>{"main", "main"}));
}

TEST_F(WindowPluginTest, BadArgumentsMissingWindowsAndDesktopFailuresAreClearTexts) {
  auto main = page("main");
  auto r = main->call("plugin:window|set_ignore_cursor_events");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            "invalid args `value` for command `plugin:window|set_ignore_cursor_events`: command "
            "plugin:window|set_ignore_cursor_events missing required key value");
  r = main->call("plugin:window|set_ignore_cursor_events", {{"value", "yes"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("invalid args `value`"), std::string::npos) << r.value;
  r = main->call("plugin:window|show", {{"label", 7}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("invalid args `label`"), std::string::npos) << r.value;

  r = main->call("plugin:window|show", {{"label", "notification"}});  // granted, never created
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "window not found: `notification`");

  // The desktop's own error text must reach the page unchanged, with nothing added by the plugin.
  desk_->fail_next(WindowOp::Show, "the system refused to show it");
  r = main->call("plugin:window|show");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "the system refused to show it");
  desk_->fail_next(WindowOp::SetIgnoreCursorEvents, "no click-through today");
  r = main->call("plugin:window|set_ignore_cursor_events", {{"value", true}});
  EXPECT_EQ(r.value, "no click-through today");
  // After a failed call the window must keep its earlier state, not the value that was asked for.
  EXPECT_FALSE(props("main").ignore_cursor_events);
}

TEST_F(WindowPluginTest, GeometryAndMonitorsArePhysical) {
  auto main = page("main");
  auto unified = page("unified");
  EXPECT_EQ(main->call("plugin:window|outer_position").value,
            (Json{{"type", "Physical"}, {"x", 100}, {"y", 50}}));
  EXPECT_EQ(main->call("plugin:window|inner_position").value,
            (Json{{"type", "Physical"}, {"x", 100}, {"y", 50}}));
  EXPECT_EQ(main->call("plugin:window|inner_size").value,
            (Json{{"type", "Physical"}, {"width", 400}, {"height", 300}}));
  // `main` has no decorations, so its frame adds nothing and both sizes are 400 by 300.
  EXPECT_EQ(main->call("plugin:window|outer_size").value,
            main->call("plugin:window|inner_size").value);

  // A decorated window: its client area starts below the title bar, inside the frame.
  auto outer = unified->call("plugin:window|outer_position").value;
  auto inner = unified->call("plugin:window|inner_position").value;
  auto outer_size = unified->call("plugin:window|outer_size").value;
  // The side borders are equal, so the client area's left offset is half of what the frame adds to
  // the 400 pixel width.
  EXPECT_EQ(inner["x"].get<int>() - outer["x"].get<int>(),
            (outer_size["width"].get<int>() - 400) / 2);
  // The top offset includes the title bar, so it must exceed the side border.
  EXPECT_GT(inner["y"].get<int>() - outer["y"].get<int>(),
            inner["x"].get<int>() - outer["x"].get<int>());

  // x = 2100 lies within the right monitor's span from 1920 to 4480, so both the scale factor and
  // the current monitor must change.
  ASSERT_TRUE(desk_->user_move(desk_->find("main").value(), {2100, 100}));
  EXPECT_EQ(main->call("plugin:window|scale_factor").value, 1.5);
  auto monitor = main->call("plugin:window|current_monitor").value;
  EXPECT_EQ(monitor["name"], "right");
  EXPECT_EQ(monitor["position"], (Json{{"type", "Physical"}, {"x", 1920}, {"y", 0}}));
  EXPECT_EQ(monitor["size"], (Json{{"type", "Physical"}, {"width", 2560}, {"height", 1440}}));
  EXPECT_EQ(monitor["scaleFactor"], 1.5);

  // `main` now sits on the right monitor, yet the primary is still the left one: it does not
  // follow the window.
  auto primary = main->call("plugin:window|primary_monitor").value;
  EXPECT_EQ(primary["name"], "left");
  EXPECT_EQ(primary["workArea"]["size"],
            (Json{{"type", "Physical"}, {"width", 1920}, {"height", 1040}}));
  auto all = main->call("plugin:window|available_monitors").value;
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["name"], "right");

  // Fractions count: 1919.5 is still left of the edge, while rounding it to 1920 would pick the
  // right monitor. A monitor includes its left edge and excludes its right one, so exactly 1920
  // belongs to `right`.
  EXPECT_EQ(
      main->call("plugin:window|monitor_from_point", {{"x", 1919.5}, {"y", 10}}).value["name"],
      "left");
  EXPECT_EQ(main->call("plugin:window|monitor_from_point", {{"x", 1920}, {"y", 10}}).value["name"],
            "right");
  // Left of both monitors: the call gives null, not the nearest monitor.
  EXPECT_EQ(main->call("plugin:window|monitor_from_point", {{"x", -5}, {"y", 10}}).value, nullptr);
  // Far outside the range of a 32-bit integer; it must be refused as a bad `x`, not answered with
  // null like a point that is merely off screen.
  auto bad = main->call("plugin:window|monitor_from_point", {{"x", 1e12}, {"y", 0}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.value.get<std::string>().find("invalid args `x`"), std::string::npos) << bad.value;

  EXPECT_EQ(main->call("plugin:window|cursor_position").value,
            (Json{{"type", "Physical"}, {"x", 300}, {"y", 200}}));
}

TEST_F(WindowPluginTest, StateQueries) {
  auto main = page("main");
  struct Case {
    const char* command;
    const char* label;
    Json expected;
  };
  // The fixture sets only visibility and decorations among these flags, so the other rows pin the
  // defaults of a new window.
  const Case cases[] = {
      {"is_decorated", "main", false},
      {"is_decorated", "unified", true},
      {"is_visible", "unified", false},
      {"is_minimized", "main", false},
      {"is_maximized", "main", false},
      {"is_fullscreen", "main", false},
      {"is_enabled", "main", true},
      {"is_closable", "main", true},
      {"is_minimizable", "main", true},
      {"is_resizable", "main", true},
      {"is_maximizable", "main", true},
      {"is_always_on_top", "main", false},
      {"title", "unified", "Title of unified"},
      {"theme", "main", "light"},
  };
  for (const auto& c : cases) {
    auto r = main->call(std::string("plugin:window|") + c.command, {{"label", c.label}});
    EXPECT_TRUE(r.ok) << c.command << ": " << r.value;
    EXPECT_EQ(r.value, c.expected) << c.command << " of " << c.label;
  }
  // Changed through the window handle, not a command, so the query must read the window's present
  // state.
  ASSERT_TRUE(app_->handle().window("main")->set_always_on_top(true));
  EXPECT_EQ(main->call("plugin:window|is_always_on_top").value, true);
  ASSERT_TRUE(desk_->user_focus(desk_->find("main").value()));
  EXPECT_EQ(main->call("plugin:window|is_focused").value, true);
  EXPECT_EQ(main->call("plugin:window|is_focused", {{"label", "unified"}}).value, false);

  // The table above saw `light`, so `dark` below proves that the change arrived.
  desk_->set_theme("dark");
  // The theme change reaches the plugin through the loop; a later call on the loop sees it.
  EXPECT_EQ(main->call("plugin:window|theme").value, "dark");
}

}  // namespace
}  // namespace tarvex::framework
