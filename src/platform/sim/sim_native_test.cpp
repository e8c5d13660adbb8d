// The sim desktop as the system describes other applications: monitors with negative origins and
// nearest-monitor rules, z-order with a topmost band, root ancestors, processes, the foreground
// and its refusal, and the composited picture that raster capture reads, read back by Tesseract.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include "platform/extraction/tesseract_engine.hpp"
#include "platform/numeric.hpp"
#include "platform/sim/sim_world.hpp"
#include "platform/utf16.hpp"

namespace tarvex::platform::sim {
namespace {

std::shared_ptr<SimWorld> three_monitors() {
  auto w = SimWorld::load(std::string(TARVEX_SCENES_DIR) + "/three_monitors.json");
  EXPECT_TRUE(w) << w.error();
  return *w;
}

std::string monitor_name(const SimDesktop& d, std::optional<MonitorHandle> h) {
  if (!h) return "none";
  auto info = d.monitor_info(*h);
  return info ? info->name : "error";
}

std::optional<WindowId> by_title(SimWorld& world, const std::string& title) {
  const Json snap = world.snapshot();
  for (const auto& w : snap["windows"])
    if (w["title"] == title) return w["hwnd"].get<WindowId>();
  return std::nullopt;
}

TEST(SimDisplays, NearestMonitorRulesOnNegativeCoordinates) {
  auto world = three_monitors();
  auto d = world->desktop();
  ASSERT_EQ(d->enum_monitors().size(), 3u);
  struct Case {
    Point p;
    const char* monitor;
  };
  for (const Case& c : std::vector<Case>{{{-1, 0}, "LEFT"},
                                         {{0, 0}, "MAIN"},
                                         {{1919, 1079}, "MAIN"},
                                         {{1920, 500}, "MAIN"},  // off every monitor: nearest
                                         {{-5000, 500}, "LEFT"},
                                         {{400, -1}, "TOP"},
                                         {{100, -1}, "MAIN"},  // the gap left of TOP
                                         {{-1280, 1023}, "LEFT"}})
    EXPECT_EQ(monitor_name(*d, d->monitor_from_point(c.p)), c.monitor) << c.p.x << "," << c.p.y;

  // A window belongs to the monitor holding the largest part of it.
  auto editor = by_title(*world, "notes.txt - Editor");
  ASSERT_TRUE(editor);
  EXPECT_EQ(monitor_name(*d, d->monitor_from_window(*editor)), "MAIN");
  ASSERT_TRUE(d->user_move(*editor, Point{-700, 10}));  // 700 px on LEFT, 100 on MAIN
  EXPECT_EQ(monitor_name(*d, d->monitor_from_window(*editor)), "LEFT");
  EXPECT_FALSE(d->monitor_from_window(12345));
  EXPECT_EQ(d->primary_work_area()->height, 1040u);
  EXPECT_EQ(d->primary_screen_size(), (Size{1920, 1080}));
}

TEST(SimDisplays, ScaleFollowsTheMonitorAndARemovedMonitorGivesNewHandles) {
  auto world = three_monitors();
  auto d = world->desktop();
  std::vector<WindowEvent> events;
  d->subscribe([&](const WindowEvent& e) { events.push_back(e); });
  WindowSpec spec;
  spec.label = "main";
  spec.inner_size = LogicalSize{100, 40};
  spec.decorations = false;
  WindowId main = *d->create_window(spec);
  ASSERT_TRUE(d->set_outer_position(main, Point{500, -600}));  // onto TOP at 1.5
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, WindowEventKind::ScaleFactorChanged);
  EXPECT_EQ(events.back().scale_factor, 1.5);

  auto before = d->enum_monitors();
  events.clear();
  Json scene = Json::parse(R"({"monitors": [
      {"name": "MAIN", "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080}}]})");
  ASSERT_TRUE(world->act({{"type", "scene"}, {"scene", scene}}));
  auto after = d->enum_monitors();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[1]);            // handles do not survive a layout change
  EXPECT_FALSE(d->monitor_info(before[0]));  // a stale handle reads nothing
  ASSERT_FALSE(events.empty());              // the panel's monitor went: back to 1.0
  EXPECT_EQ(events.back().kind, WindowEventKind::ScaleFactorChanged);
  EXPECT_EQ(events.back().scale_factor, 1.0);
  EXPECT_EQ(monitor_name(*d, d->monitor_from_window(main)), "MAIN");

  d->set_monitor_info_fails("MAIN", true);
  EXPECT_FALSE(d->monitor_info(after[0]));
}

TEST(SimNativeWindows, ClassesProcessesRootsAndTheTopmostBand) {
  auto world = three_monitors();
  auto d = world->desktop();
  auto editor = *by_title(*world, "notes.txt - Editor");
  auto console = *by_title(*world, "Admin console");
  auto sticky = *by_title(*world, "Always on top");
  EXPECT_EQ(editor, 131330u);  // the handle the scene asked for

  // Under the pointer: the editor's text control, whose root is the editor; the console covers
  // part of it, and the topmost window stays above a later focused one.
  auto hit = d->window_from_point(Point{200, 200});
  ASSERT_TRUE(hit);
  EXPECT_EQ(utf8_from_utf16(*d->class_name(*hit, 256)), "Edit");
  EXPECT_EQ(d->root_ancestor(*hit), native_handle(editor));
  EXPECT_EQ(d->window_from_point(Point{700, 400}), native_handle(console));
  ASSERT_TRUE(d->user_move(editor, Point{1400, 20}));
  ASSERT_TRUE(d->user_focus(editor));
  EXPECT_EQ(d->window_from_point(Point{1600, 100}), native_handle(sticky));

  // The desktop under everything and the taskbar in the topmost band.
  EXPECT_EQ(utf8_from_utf16(*d->class_name(*d->window_from_point(Point{50, 900}), 256)), "Progman");
  EXPECT_EQ(utf8_from_utf16(*d->class_name(*d->window_from_point(Point{50, 1060}), 256)),
            "Shell_TrayWnd");
  EXPECT_EQ(utf8_from_utf16(*d->class_name(*d->window_from_point(Point{-50, 1000}), 256)),
            "Shell_SecondaryTrayWnd");

  EXPECT_EQ(utf8_from_utf16(*d->process_base_name(d->window_process_id(editor), 256)),
            "editor.exe");
  EXPECT_FALSE(d->process_base_name(d->window_process_id(console), 256));  // access denied
  EXPECT_EQ(d->window_process_id(999), 0u);
  EXPECT_FALSE(d->is_window(0));
  EXPECT_EQ(utf8_from_utf16(d->window_text(editor, 6)), "notes");  // a 6-unit buffer
  EXPECT_NE(d->class_icon(editor), 0u);
  EXPECT_EQ(d->class_icon(*by_title(*world, "Player")), 0u);
}

TEST(SimNativeWindows, ForegroundCanBeRefusedOrAbsent) {
  auto world = three_monitors();
  auto d = world->desktop();
  auto editor = *by_title(*world, "notes.txt - Editor");
  auto sticky = *by_title(*world, "Always on top");
  EXPECT_EQ(d->foreground(), native_handle(editor));
  d->set_foreground_lock(true);
  EXPECT_FALSE(d->set_foreground(native_handle(sticky)));  // another process owns the front
  EXPECT_EQ(d->foreground(), native_handle(editor));
  d->set_foreground_lock(false);
  EXPECT_TRUE(d->set_foreground(native_handle(sticky)));
  EXPECT_EQ(d->foreground(), native_handle(sticky));
  ASSERT_TRUE(world->act({{"type", "foreground"}, {"window", nullptr}}));
  EXPECT_FALSE(d->foreground());
  ASSERT_TRUE(world->act({{"type", "close"}, {"window", sticky}}));
  EXPECT_FALSE(d->is_window(native_handle(sticky)));
}

TEST(SimNativeWindows, TitlesComeAsUtf16UnitsWithLoneSurrogates) {
  auto world = SimWorld::create(Json::parse(R"({"apps": [
      {"kind": "window", "title_units": [72, 105, 55296], "process": "odd.exe"}]})"));
  ASSERT_TRUE(world) << world.error();
  auto d = (*world)->desktop();
  NativeWindow h = (*world)->snapshot()["windows"][0]["hwnd"].get<NativeWindow>();
  EXPECT_EQ(d->window_text(h, 256), (std::u16string{72, 105, 0xD800}));
  EXPECT_EQ(utf8_from_utf16(d->window_text(h, 256)), "Hi\xEF\xBF\xBD");
}

// Reads a rectangle of the screen the way a capture does, giving everything back.
Pixels grab(SimRaster& gdi, Rect r) {
  GdiHandle screen = gdi.get_dc(0);
  GdiHandle mem = gdi.create_compatible_dc(screen);
  GdiHandle bmp = gdi.create_compatible_bitmap(screen, r.width, r.height);
  GdiHandle old = gdi.select_object(mem, bmp);
  EXPECT_TRUE(gdi.bit_blt(mem, 0, 0, r.width, r.height, screen, r.x, r.y));
  Pixels out{static_cast<std::int32_t>(r.width), static_cast<std::int32_t>(r.height),
             std::vector<std::uint8_t>(r.width * r.height * 4)};
  EXPECT_EQ(gdi.get_dib_bits(mem, bmp, 0, r.height, out.bgra.data(), r.width, r.height), r.height);
  gdi.select_object(mem, old);
  EXPECT_TRUE(gdi.delete_object(bmp));
  EXPECT_TRUE(gdi.delete_dc(mem));
  EXPECT_TRUE(gdi.release_dc(0, screen));
  return out;
}

Rgb at(const Pixels& px, int x, int y) {
  const std::uint8_t* p = px.bgra.data() + (y * px.width + x) * 4;
  return (Rgb(p[2]) << 16) | (Rgb(p[1]) << 8) | p[0];
}

TEST(SimRasterTest, TheScreenShowsCoveringWindowsAndEveryContextIsGivenBack) {
  auto world = three_monitors();
  auto& gdi = *world->raster();
  // Across LEFT (the player, black-ish) and MAIN (the editor under the console, and the desktop).
  Pixels px = grab(gdi, Rect{-10, 290, 1000, 200});
  EXPECT_EQ(at(px, 5, 10), 0x101010u);     // (-5, 300): the player on LEFT
  EXPECT_EQ(at(px, 200, 10), 0xFFFFFFu);   // (190, 300): the editor's white inside
  EXPECT_EQ(at(px, 700, 180), 0xFF0000u);  // (690, 470): the console covers it
  // (30, 390): the desktop behind all, whose wallpaper runs from blue to teal.
  const Rgb wall = at(px, 40, 100);
  EXPECT_TRUE((wall & 0xFF) > ((wall >> 8) & 0xFF) && ((wall >> 8) & 0xFF) > (wall >> 16)) << wall;
  EXPECT_EQ(px.bgra[3], 0);  // the fourth byte carries nothing
  EXPECT_EQ(gdi.held(), 0u);

  // Off every monitor the screen is black; the picture is composed once until a change.
  auto before = world->desktop()->compositions();
  Pixels gap = grab(gdi, Rect{0, -20, 10, 10});  // above MAIN, left of TOP
  EXPECT_EQ(at(gap, 0, 0), 0u);
  EXPECT_EQ(world->desktop()->compositions(), before);
}

TEST(SimRasterTest, PrintWindowIconsAndFailures) {
  auto world = three_monitors();
  auto& gdi = *world->raster();
  auto d = world->desktop();
  auto console = *by_title(*world, "Admin console");
  auto editor = *by_title(*world, "notes.txt - Editor");
  GdiHandle wdc = gdi.get_dc(editor);
  GdiHandle mem = gdi.create_compatible_dc(wdc);
  GdiHandle bmp = gdi.create_compatible_bitmap(wdc, 800, 600);
  GdiHandle old = gdi.select_object(mem, bmp);
  EXPECT_TRUE(gdi.print_window(editor, mem, kPrintRenderFullContent));
  EXPECT_FALSE(gdi.print_window(console, mem, kPrintRenderFullContent));
  EXPECT_FALSE(gdi.delete_object(bmp));  // still selected
  std::vector<std::uint8_t> rows(800 * 600 * 4);
  ASSERT_EQ(gdi.get_dib_bits(mem, bmp, 0, 600, rows.data(), 800, 600), 600u);
  Pixels px{800, 600, rows};
  EXPECT_EQ(at(px, 400, 300), 0xFFFFFFu);  // its own inside, although the console covers it
  EXPECT_EQ(at(px, 400, 10), 0xCFE0F5u);   // the focused title bar
  EXPECT_TRUE(gdi.draw_icon(mem, 0, 0, d->class_icon(editor), 32, 32));
  ASSERT_EQ(gdi.get_dib_bits(mem, bmp, 0, 600, rows.data(), 800, 600), 600u);
  px.bgra = rows;
  EXPECT_EQ(at(px, 5, 5), 0x2F80EDu);
  EXPECT_EQ(at(px, 0, 0), 0x3D6FB4u);  // the icon's transparent rim leaves the frame
  gdi.select_object(mem, old);
  gdi.delete_object(bmp);
  gdi.delete_dc(mem);
  gdi.release_dc(editor, wdc);
  EXPECT_EQ(gdi.held(), 0u);

  gdi.fail_next(GdiCall::CreateCompatibleBitmap);
  GdiHandle s = gdi.get_dc(0);
  EXPECT_EQ(gdi.create_compatible_bitmap(s, 10, 10), 0u);
  EXPECT_EQ(gdi.create_compatible_bitmap(s, -3, 10), 0u);
  EXPECT_NE(gdi.create_compatible_bitmap(s, 3, 2), 0u);
  EXPECT_EQ(gdi.get_dc(4242), 0u);  // no such window
}

// What Tesseract reads in a picture of the screen (English).
std::string read_text(const Pixels& px) {
  extraction::PixHandle pix(pixCreate(px.width, px.height, 32));
  for (std::int32_t y = 0; y < px.height; ++y)
    for (std::int32_t x = 0; x < px.width; ++x) {
      const std::uint8_t* p = px.bgra.data() + (std::size_t(y) * px.width + x) * 4;
      pixSetRGBPixel(pix.get(), x, y, p[2], p[1], p[0]);
    }
  const std::string eng[] = {"eng"};
  auto text = extraction::tesseract_recognize(pix.get(), eng);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

std::size_t pixels_of(const Pixels& px, Rgb colour) {
  std::size_t n = 0;
  for (std::int32_t y = 0; y < px.height; ++y)
    for (std::int32_t x = 0; x < px.width; ++x) n += at(px, x, y) == colour;
  return n;
}

// The screen shows what the desktop page draws: the editor's title and text, its selection in the
// page's highlight, the taskbar's button; a change of the text is a change of the picture.
TEST(SimScreenPicture, TheEditorsTitleTextAndSelectionAreOnScreen) {
  auto world = SimWorld::create(Json::parse(R"({
      "monitors": [{"name": "MAIN", "bounds": {"x": 0, "y": 0, "width": 1280, "height": 720},
                    "work_area": {"x": 0, "y": 0, "width": 1280, "height": 680}}],
      "apps": [{"kind": "editor", "title": "budget.txt - Text Editor", "focused": true,
                "bounds": {"x": 100, "y": 80, "width": 640, "height": 300},
                "text": "Quarterly review moves to Thursday.\nBring the printed figures."}]})"));
  ASSERT_TRUE(world) << world.error();
  auto& gdi = *(*world)->raster();
  const auto editor = *(*world)->first_editor();
  const Rect window{100, 80, 640, 300};
  Pixels shot = grab(gdi, window);
  const std::string text = read_text(shot);
  for (const char* word : {"budget.txt", "Quarterly", "Thursday", "printed", "figures"})
    EXPECT_NE(text.find(word), std::string::npos) << word << " not in: " << text;
  const Rect inside{110, 112, 620, 258};  // the text area, within the focused frame's blue
  EXPECT_EQ(pixels_of(grab(gdi, inside), 0x3D6FB4), 0u);  // nothing selected: no highlight

  // "review" selected, as the page shows it: the highlight behind six letters, white on it.
  ASSERT_TRUE(
      (*world)->act({{"type", "editor"}, {"window", editor}, {"anchor", 10}, {"caret", 16}}));
  EXPECT_GT(pixels_of(grab(gdi, inside), 0x3D6FB4), 6u * 9 * 8);

  // A typed word is on the next picture, composed once for the change.
  const auto before = (*world)->desktop()->compositions();
  ASSERT_TRUE((*world)->act({{"type", "type"}, {"text", "meeting"}}));
  Pixels typed = grab(gdi, window);
  EXPECT_EQ((*world)->desktop()->compositions(), before + 1);
  const std::string retyped = read_text(typed);
  EXPECT_NE(retyped.find("Quarterly meeting"), std::string::npos) << retyped;
  (void)grab(gdi, window);
  EXPECT_EQ((*world)->desktop()->compositions(), before + 1);  // kept until the next change

  // The taskbar's button carries the title, light on the dark bar.
  Pixels bar = grab(gdi, Rect{0, 680, 640, 40});
  for (auto& b : bar.bgra) b = static_cast<std::uint8_t>(255 - b);
  EXPECT_NE(read_text(bar).find("budget.txt"), std::string::npos);
}

TEST(PixelNumbers, RoundingAndSaturationFollowTheSystemsCasts) {
  struct Case {
    double in;
    std::int32_t i32;
    std::uint32_t u32;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{{0.6, 0, 0},
                                         {-0.6, 0, 0},
                                         {-1.5, -1, 0},
                                         {2147483647.9, 2147483647, 2147483647u},
                                         {3e9, 2147483647, 3000000000u},
                                         {-3e9, -2147483647 - 1, 0},
                                         {5e12, 2147483647, 4294967295u},
                                         {nan, 0, 0}}) {
    EXPECT_EQ(saturate_i32(c.in), c.i32) << c.in;
    EXPECT_EQ(saturate_u32(c.in), c.u32) << c.in;
  }
  EXPECT_EQ(physical_length(76, 1.5), 114u);
  EXPECT_EQ(physical_length(40, 1.5), 60u);
  EXPECT_EQ(physical_length(0.5, 1), 1u);  // halves away from zero
  EXPECT_EQ(physical_coordinate(-0.5, 1), -1);
  EXPECT_EQ(physical_length(-4, 1), 0u);
  EXPECT_EQ(physical_length(1e300, 2), 4294967295u);
  EXPECT_EQ(clamp_i32(-5000000000LL), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace tarvex::platform::sim
