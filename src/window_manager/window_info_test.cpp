// Window information on scenes: names and titles that cannot be read, the window key, icons and
// their cache (also under a handle value the system reused), the JSON form and the targets.
#include <gtest/gtest.h>

#include "platform/sim/sim_world.hpp"
#include "window_manager/window_info.hpp"

namespace tarvex::window_manager {
namespace {

using platform::NativeWindow;
using platform::sim::GdiCall;
using platform::sim::SimWorld;

// The fixture gives a test a simulated world, its desktop and raster, and an icon cache. A test
// puts windows in front with open(), changes them with act(), and reads the foreground window back
// with info(), which goes through the cache.
class WindowInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The world starts without windows, so what a test finds in the foreground is what it opened
    // itself.
    auto w = SimWorld::create(Json::parse(R"({"apps": []})"));
    ASSERT_TRUE(w) << w.error();
    world = *w;
    desk = world->desktop();
    gdi = world->raster();
  }
  NativeWindow open(Json spec) {
    // Forced for any spec, because the foreground functions under test must find the window just
    // opened.
    spec["focused"] = true;
    auto id = world->open_editor(spec);
    // EXPECT, since the ASSERT macros return without a value and cannot be used in a function that
    // returns a handle.
    EXPECT_TRUE(id) << id.error();
    return platform::native_handle(*id);
  }
  void act(const Json& action) {
    auto r = world->act(action);
    ASSERT_TRUE(r) << action.dump() << ": " << r.error();
  }
  Result<WindowInfo> info() { return foreground_window_info_with_icon(*desk, *gdi, cache); }
  std::shared_ptr<SimWorld> world;
  std::shared_ptr<platform::sim::SimDesktop> desk;
  std::shared_ptr<platform::sim::SimRaster> gdi;
  // GoogleTest builds a new fixture for each test, so icons remembered here last for one test and
  // are shared by its info() calls.
  IconCache cache;
};

TEST_F(WindowInfoTest, NamesTitlesAndKeys) {
  struct Case {
    Json spec;
    std::string key;
  };
  // Besides the plain case: an empty title and an unreadable process each become "Unknown" in
  // their own half of the key. The lone UTF-16 surrogate 0xD800 between "H" and "i" becomes
  // U+FFFD, and a title of 300 characters is cut to 255.
  for (const auto& c : std::vector<Case>{
           {{{"title", "report.txt"}, {"process", "editor.exe"}}, "editor.exe:report.txt"},
           {{{"title", ""}, {"process", "blank.exe"}}, "blank.exe:Unknown"},
           {{{"title", "Admin"}, {"process", "admin.exe"}, {"readable", false}}, "Unknown:Admin"},
           {{{"title_units", {0x48, 0xD800, 0x69}}, {"process", "odd.exe"}}, "odd.exe:H\uFFFDi"},
           {{{"title", std::string(300, 'x')}, {"process", "long.exe"}},
            "long.exe:" + std::string(255, 'x')}}) {
    NativeWindow h = open(c.spec);
    EXPECT_EQ(*foreground_window_info(*desk), c.key);
    EXPECT_EQ(*window_key_for_handle(*desk, h), c.key);
    EXPECT_EQ(info()->window_info, c.key);
  }
  EXPECT_EQ(window_key_for_handle(*desk, 0).error(), "Invalid window handle");
  EXPECT_EQ(window_key_for_handle(*desk, 999).error(), "Invalid window handle");
  // The windows opened above still exist, but none is in front: the functions must report that
  // instead of picking another window.
  act({{"type", "foreground"}, {"window", nullptr}});
  EXPECT_EQ(foreground_window_info(*desk).error(), "No foreground window found");
  EXPECT_EQ(foreground_window_title(*desk).error(), "No foreground window found");
  EXPECT_EQ(info().error(), "No foreground window found");
}

TEST_F(WindowInfoTest, IconsAreDrawnOnceAndTheirJsonForm) {
  NativeWindow a = open({{"process", "paint.exe"}, {"title", "one"}, {"icon", "#ff0000"}});
  auto first = info();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->icon);
  // rfind with position 0 can match at the start alone, which makes it a prefix test.
  EXPECT_EQ(first->icon->rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(first->hwnd, a);
  EXPECT_EQ(gdi->calls(GdiCall::DrawIcon), 1u);
  // Nothing obtained for the drawing may still be held afterwards.
  EXPECT_EQ(gdi->held(), 0u);

  // The application changes its icon: the same window keeps the cached one, undrawn.
  act({{"type", "icon"}, {"window", a}, {"icon", "#00ff00"}});
  EXPECT_EQ(info()->icon, first->icon);
  // A second window of the same process gets the process's icon without drawing.
  open({{"process", "paint.exe"}, {"title", "two"}, {"icon", "#0000ff"}});
  EXPECT_EQ(info()->icon, first->icon);
  EXPECT_EQ(gdi->calls(GdiCall::DrawIcon), 1u);

  // A class without an icon: null, and not tried again for that handle.
  NativeWindow plain = open({{"kind", "window"}, {"process", "plain.exe"}, {"icon", nullptr}});
  // Counted before the first lookup, so the comparison below covers both calls: neither the
  // missing icon nor the repeated lookup may ask for a device context.
  const auto extracts = gdi->calls(GdiCall::GetDC);
  auto none = info();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->icon);
  act({{"type", "icon"}, {"window", plain}, {"icon", "#123456"}});
  EXPECT_FALSE(info()->icon);
  EXPECT_EQ(gdi->calls(GdiCall::GetDC), extracts);
  // ... while a later window of the same process is drawn.
  open({{"kind", "window"}, {"process", "plain.exe"}, {"icon", "#654321"}});
  EXPECT_TRUE(info()->icon);

  OrderedJson json = to_json(*none);
  EXPECT_EQ(json.dump(),
            "{\"window_info\":\"plain.exe:Window\",\"app_name\":\"plain.exe\","
            "\"window_title\":\"Window\",\"icon\":null,\"hwnd\":" +
                std::to_string(plain) + "}");
  // The two optional fields differ when empty: `icon` stays as null, while `hwnd` disappears from
  // the object.
  WindowInfo bare{"a:b", "a", "b", std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(bare).dump(),
            R"({"window_info":"a:b","app_name":"a","window_title":"b","icon":null})");
}

TEST_F(WindowInfoTest, AReusedHandleNeverShowsThePreviousProgramsIcon) {
  NativeWindow old =
      open({{"kind", "window"}, {"process", "old.exe"}, {"hwnd", 90000}, {"icon", nullptr}});
  EXPECT_FALSE(info()->icon);  // "no icon" recorded for handle 90000
  act({{"type", "close"}, {"window", old}});
  NativeWindow reused =
      open({{"kind", "window"}, {"process", "new.exe"}, {"hwnd", 90000}, {"icon", "#00aa00"}});
  // The precondition of the test: with two different handles the checks below would prove nothing.
  ASSERT_EQ(reused, old);
  auto now = info();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->app_name, "new.exe");
  // A cache that went by the handle value alone would answer with the "no icon" recorded for
  // old.exe.
  EXPECT_TRUE(now->icon);
}

TEST_F(WindowInfoTest, IconDrawingFailuresGiveNoIconAndGiveEverythingBack) {
  NativeWindow h = open({{"process", "x.exe"}, {"icon", "#ff00ff"}});
  // Each round breaks one step of the drawing. The further along it is, the more the steps before
  // it have already obtained, and all of that must be released.
  for (GdiCall call : {GdiCall::GetDC, GdiCall::CreateCompatibleDC, GdiCall::CreateCompatibleBitmap,
                       GdiCall::SelectObject, GdiCall::DrawIcon, GdiCall::GetDIBits}) {
    gdi->fail_next(call);
    // Called directly and not through info(), so no cached answer can stand in for a drawing
    // attempt.
    EXPECT_FALSE(extract_window_icon(*desk, *gdi, h));
    EXPECT_EQ(gdi->held(), 0u);
  }
  // The same window draws once no failure is pending, so the empty results above came from the
  // injected failures.
  EXPECT_TRUE(extract_window_icon(*desk, *gdi, h));
}

TEST_F(WindowInfoTest, OwnPanelFocusedIsDescribedButNotTakenAsATarget) {
  NativeWindow editor = open({{"process", "editor.exe"},
                              {"title", "draft"},
                              {"bounds", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}}});
  platform::WindowSpec spec;
  spec.label = "main";
  spec.decorations = false;
  spec.position = platform::LogicalPoint{900, 900};
  spec.inner_size = platform::LogicalSize{200, 60};
  NativeWindow panel = platform::native_handle(*desk->create_window(spec));  // takes the focus
  EXPECT_EQ(desk->foreground(), panel);
  EXPECT_EQ(info()->window_info, "tarvex.exe:Unknown");  // the panel has no title
  EXPECT_EQ(info()->app_name, "tarvex.exe");
  // The last member decides which windows count as this program's own; here that is the panel
  // alone.
  SystemView view{*desk, *desk, *world->input(), [panel](NativeWindow w) { return w == panel; }};
  // The editor is still open behind the panel, yet it is not picked in its place: an own window in
  // front means no paste target.
  EXPECT_FALSE(find_window_targets(view).paste);
  EXPECT_EQ(*target_window_key(*desk, std::nullopt), "tarvex.exe:Unknown");
  // The pointer over the panel and the editor in front: the editor is both targets.
  act({{"type", "focus"}, {"window", editor}});
  // The panel covers x 900 to 1100 and y 900 to 960, so this point lies on it and outside the 800
  // x 600 editor.
  act({{"type", "mouse"}, {"x", 950}, {"y", 920}});
  auto targets = find_window_targets(view);
  EXPECT_EQ(targets.paste, editor);
  EXPECT_EQ(targets.screenshot, editor);
  EXPECT_EQ(*target_window_key(*desk, targets.paste), "editor.exe:draft");
}

}  // namespace
}  // namespace tarvex::window_manager
