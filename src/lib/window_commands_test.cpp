// The window description and capture commands through the dispatcher, over a scene with an
// editor in front, a console (whose process cannot be opened) under the pointer and a player
// without an icon.
#include "window_manager/app_state.hpp"

#include "lib/test_app.hpp"
#include "platform/sim/sim_world.hpp"

namespace tarvex::lib {
namespace {

// The handle the scene gives its editor window; it must agree with three_monitors.json, as the
// tests compare the answers with it.
constexpr std::int64_t kEditor = 131330;

class WindowCommandsTest : public TestAppFixture {
 protected:
  // The scene is named before the base set-up runs, so it is already in place when the application
  // is brought up.
  void SetUp() override {
    folders().set("TARVEX_SIM_SCENE", TARVEX_SOURCE_DIR "/tests/scenes/three_monitors.json");
    TestAppFixture::SetUp();
  }
};

TEST_F(WindowCommandsTest, DescribeTheForegroundWindow) {
  auto out = page().call("get_focused_window_info");
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value, "editor.exe:notes.txt - Editor");
  out = page().call("get_active_window_title");
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value, "notes.txt - Editor");

  out = page().call("get_focused_window_info_with_icon");
  ASSERT_TRUE(out.ok) << out.value;
  // The description joins the two fields checked below with a colon: "editor.exe" and "notes.txt -
  // Editor" give "editor.exe:notes.txt - Editor".
  EXPECT_EQ(out.value["window_info"], "editor.exe:notes.txt - Editor");
  EXPECT_EQ(out.value["app_name"], "editor.exe");
  EXPECT_EQ(out.value["window_title"], "notes.txt - Editor");
  EXPECT_EQ(out.value["hwnd"], kEditor);
  ASSERT_TRUE(out.value["icon"].is_string());
  EXPECT_TRUE(out.value["icon"].get<std::string>().starts_with("data:image/png;base64,"));
  // The command fills the icon cache in the shared application state, under the application's
  // name.
  EXPECT_TRUE(state().icon_cache->lock().contains("editor.exe"));

  // The desktop switching: nothing in front.
  auto world = platform::sim::SimWorld::of(handle().platform());
  ASSERT_TRUE(world);
  ASSERT_TRUE(world->desktop()->force_foreground(std::nullopt));
  // The screenshot command gives the same error as the others because this test has stored no
  // target. With one stored, it would try that window before the foreground one.
  for (const char* name :
       {"get_focused_window_info", "get_active_window_title", "get_focused_window_info_with_icon",
        "capture_focused_window_screenshot"}) {
    out = page().call(name);
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.value, "No foreground window found") << name;
  }
}

TEST_F(WindowCommandsTest, CaptureByHandleChecksTheHandle) {
  auto out = page().call("capture_window_screenshot_by_hwnd", {{"hwnd", kEditor}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value["app_name"], "editor.exe");
  EXPECT_EQ(out.value["width"], 800);
  EXPECT_EQ(out.value["height"], 600);
  EXPECT_EQ(out.value["hwnd"], kEditor);
  EXPECT_TRUE(out.value["png_base64"].get<std::string>().starts_with("data:image/png;base64,"));

  struct Case {
    Json args;
    const char* error;
  };
  // Zero is refused as a handle in itself, while 999998 and the negative -2 are treated as handles
  // whose window has gone, so the two error texts differ.
  for (const Case& c : {Case{{{"hwnd", 0}}, "Invalid window handle"},
                        Case{{{"hwnd", 999998}}, "Window handle is no longer valid"},
                        Case{{{"hwnd", -2}}, "Window handle is no longer valid"}}) {
    out = page().call("capture_window_screenshot_by_hwnd", c.args);
    EXPECT_FALSE(out.ok) << c.args;
    EXPECT_EQ(out.value, c.error) << c.args;
  }
  // A missing, a fractional and a quoted handle must all be refused without conversion, even
  // though the quoted digits are the editor's own handle. Only the failure is checked, not its
  // wording.
  for (Json bad : {Json::object(), Json{{"hwnd", 1.5}}, Json{{"hwnd", "131330"}}}) {
    out = page().call("capture_window_screenshot_by_hwnd", bad);
    EXPECT_FALSE(out.ok) << bad;
  }
}

// The steps build on one another: the capture stores both targets, the first call uses them, the
// second passes over them, and the third finds the stored handle replaced by a dead one.
TEST_F(WindowCommandsTest, FocusedScreenshotPrefersTheStoredTargets) {
  auto targets = window_manager::capture_window_targets(handle(), state());
  ASSERT_TRUE(targets) << targets.error();
  EXPECT_EQ(targets->key, "editor.exe:notes.txt - Editor");
  // The paste target is the window in front, while the screenshot target is the one under the
  // pointer, so the calls below can tell which of them was photographed.
  EXPECT_EQ(state().paste_target.get(), kEditor);
  ASSERT_TRUE(targets->screenshot);  // the console under the pointer
  EXPECT_EQ(state().screenshot_target.get(), targets->screenshot);

  // With no argument the stored target is preferred. Both targets are set and the console is the
  // one returned, 500 wide against the editor's 800, so the screenshot target comes before the
  // paste target.
  auto out = page().call("capture_focused_window_screenshot");
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value["window_title"], "Admin console");
  // The console's process cannot be opened, so its name is replaced by a placeholder and the
  // capture still succeeds.
  EXPECT_EQ(out.value["app_name"], "Unknown");
  EXPECT_EQ(out.value["width"], 500);
  EXPECT_EQ(out.value["hwnd"], *targets->screenshot);

  out = page().call("capture_focused_window_screenshot", {{"preferStoredScreenshot", false}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value["hwnd"], kEditor);

  // A stored window that has gone: the foreground window instead.
  state().screenshot_target.set(999998);
  // A null is accepted for this optional argument, unlike the string further down.
  out = page().call("capture_focused_window_screenshot", {{"preferStoredScreenshot", nullptr}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value["hwnd"], kEditor);

  // A string is not read as a boolean: the call fails rather than falling back to the default of
  // true.
  out = page().call("capture_focused_window_screenshot", {{"preferStoredScreenshot", "yes"}});
  EXPECT_FALSE(out.ok);
}

}  // namespace
}  // namespace tarvex::lib
