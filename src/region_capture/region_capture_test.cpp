// Region capture on a simulated desktop: the scheme's paths and BMP bytes, the crop arithmetic,
// and whole captures from start to the clipboard, the history and a cancel.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <future>
#include <memory>

#include "base/text.hpp"
#include "framework/answer_shape.hpp"
#include "framework/testing/module_app.hpp"
#include "lib/ports.hpp"
#include "platform/clipboard.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/sim/sim_world.hpp"
#include "region_capture/commands.hpp"
#include "region_capture/freeze_frame.hpp"
#include "region_capture/region_capture.hpp"
#include "window_manager/capture.hpp"
#include "window_manager/monitors.hpp"

namespace tarvex::region_capture {
namespace {

using framework::SchemeRequest;
using framework::SchemeResponse;
using window_manager::ScreenGrab;

// Makes a grab whose bytes tell rows apart. The term `i * 7` alone repeats every 256 bytes, and a
// row 1920 pixels wide has 7680 bytes, exactly 30 such periods, so all its rows would look the
// same. Adding `i / 4096` shifts the pattern: byte 0 is 0, while byte 7680, the start of the
// second row, is 1.
ScreenGrab pattern_grab(std::uint32_t width, std::uint32_t height) {
  ScreenGrab grab;
  grab.width = width;
  grab.height = height;
  grab.pixels.resize(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < grab.pixels.size(); ++i)
    grab.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return grab;
}

// Asks the state directly, with no application around it. The tests on the scene use `fetch`,
// which goes through the registered scheme.
SchemeResponse get(const RegionCaptureState& state, const std::string& path) {
  SchemeRequest request;
  request.path = path;
  request.uri = std::string(kFreezeScheme) + "://localhost" + path;
  return state.serve(request);
}

std::string body_text(const SchemeResponse& r) {
  return std::string(r.body.begin(), r.body.end());
}

// The body as the page receives it: the answer's own bytes, then the shared ones.
std::vector<std::uint8_t> bytes_of(const SchemeResponse& r) {
  std::vector<std::uint8_t> out = r.body;
  if (r.shared) out.insert(out.end(), r.shared->bytes.begin(), r.shared->bytes.end());
  return out;
}

// "/<number>-<secret>.bmp" of a preview URL.
std::string path_of(const std::string& url) {
  const std::string prefix = std::string(kFreezeScheme) + "://localhost";
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
  return url.substr(prefix.size());
}

// Reads four bytes, lowest first, starting from the highest so each step shifts the earlier ones
// up. The result is signed because a top-down BMP stores a negative height: 9C FF FF FF reads as
// -100. There is no bounds check, so callers make sure of the body's size first.
std::int32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
  return static_cast<std::int32_t>(v);
}

struct Rgba {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  // Packs red into the highest byte, so a pixel of red 33, green 66, blue 99 and full alpha reads
  // 0x336699FF. The position has to lie within the image.
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const {  // 0xRRGGBBAA
    const std::uint8_t* p = pixels.data() + (std::size_t(y) * width + x) * 4;
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  }
};

// Decodes with libpng's simplified interface. The format must be set between the two calls: the
// buffer's size is worked out from it, at four bytes a pixel, and the second call converts to it.
Rgba decode(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_RGBA;
  Rgba out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr));
  return out;
}

// Covers which paths name a frame and how the others are refused. A path that cannot be read gets
// one answer, a readable one that does not match the stored frame gets another.
TEST(FreezeScheme, PathsReachTheFrameOnlyWithItsNumberAndSecret) {
  RegionCaptureState state;
  const std::string url = state.store_frame(pattern_grab(3, 2), RegionCapturePurpose::Clipboard);
  const std::string path = path_of(url);  // "/1-<secret>.bmp"
  ASSERT_EQ(path.rfind("/1-", 0), 0u) << path;
  // Drops the leading slash and the four characters of ".bmp", five in all.
  const std::string stem = path.substr(1, path.size() - 5);  // "1-<secret>"
  // Skips "1-". Two characters are right only because this is the state's first frame, with a
  // one-digit number.
  const std::string secret = stem.substr(2);
  ASSERT_EQ(secret.size(), 32u);

  // Slashes at either end do not matter, however many there are, and a plus sign before the number
  // is accepted.
  for (const std::string& served :
       {"/" + stem + ".bmp", stem + ".bmp/", "//" + stem + ".bmp//", "/+" + stem + ".bmp"}) {
    auto r = get(state, served);
    EXPECT_EQ(r.status, 200) << served << ": " << body_text(r);
  }
  struct Case {
    std::string path;
    const char* answer;
  };
  std::string other_secret = secret;
  // Changes one digit to another valid hex digit. The secret keeps its form, so the request gets
  // as far as the comparison with the stored frame and is answered as expired, not as invalid.
  other_secret[0] = other_secret[0] == 'a' ? 'b' : 'a';
  // The first ten paths are malformed: no number, no secret, a minus sign, another extension or
  // its capitals, a directory, a number of 2^64, which is one more than 64 bits hold, and a secret
  // of 31 digits. The last two are well formed and differ from the stored frame in the secret or
  // in the number alone.
  const Case cases[] = {
      {"/.bmp", "Invalid freeze preview session"},
      {"/+.bmp", "Invalid freeze preview session"},
      {"/-1.bmp", "Invalid freeze preview session"},
      {"/1.bmp", "Invalid freeze preview session"},  // the bare number is not enough
      {"/" + stem + ".BMP", "Invalid freeze preview session"},
      {"/a/" + stem + ".bmp", "Invalid freeze preview session"},
      {"/" + stem + ".png", "Invalid freeze preview session"},
      {"/-" + stem + ".bmp", "Invalid freeze preview session"},
      {"/18446744073709551616-" + secret + ".bmp", "Invalid freeze preview session"},
      {"/1-" + secret.substr(1) + ".bmp", "Invalid freeze preview session"},
      {"/1-" + other_secret + ".bmp", "Freeze preview expired"},
      {"/2-" + secret + ".bmp", "Freeze preview expired"},
  };
  for (const auto& c : cases) {
    auto r = get(state, c.path);
    EXPECT_EQ(r.status, 404) << c.path;
    EXPECT_EQ(body_text(r), c.answer) << c.path;
    ASSERT_EQ(r.headers.size(), 1u) << c.path;
    EXPECT_EQ(r.headers[0].first, "Content-Type");
    EXPECT_EQ(r.headers[0].second, "text/plain; charset=utf-8");
  }

  // A new frame takes the next number; the old URL has expired.
  const std::string second = state.store_frame(pattern_grab(3, 2), RegionCapturePurpose::History);
  EXPECT_EQ(path_of(second).rfind("/2-", 0), 0u);
  // The old path is still well formed, so it counts as expired once another frame has taken the
  // place of its own.
  EXPECT_EQ(body_text(get(state, path)), "Freeze preview expired");
  EXPECT_EQ(get(state, path_of(second)).status, 200);
  state.clear_frame();
  EXPECT_EQ(body_text(get(state, path_of(second))), "Freeze preview expired");
}

// Checks the served image byte by byte: 1920 x 1080 x 4 is 8,294,400 bytes of pixels, and 54 bytes
// of header make 8,294,454.
TEST(FreezeScheme, AFullHdFrameIsItsHeaderAndItsBytesOnlyForTheProgram) {
  RegionCaptureState state;
  ScreenGrab grab = pattern_grab(1920, 1080);
  // Copied before the grab is moved into the state, to have something to compare the answer with.
  const window_manager::PixelBytes pixels = grab.pixels;
  const std::string url = state.store_frame(std::move(grab), RegionCapturePurpose::Clipboard);
  auto r = get(state, path_of(url));
  ASSERT_EQ(r.status, 200);
  const auto body = bytes_of(r);
  ASSERT_EQ(body.size(), 8'294'454u);
  EXPECT_EQ(body[0], 'B');
  EXPECT_EQ(body[1], 'M');
  // The header's fields by offset: the file size at 2, the start of the pixels at 10, the info
  // header's own size at 14, the width at 18 and the height at 22, negative because the rows run
  // from top to bottom.
  EXPECT_EQ(le32(body, 2), 8'294'454);
  EXPECT_EQ(le32(body, 10), 54);
  EXPECT_EQ(le32(body, 14), 40);
  EXPECT_EQ(le32(body, 18), 1920);
  EXPECT_EQ(le32(body, 22), -1080);
  // One plane at offset 26 and 32 bits a pixel at 28, both two bytes wide, so they are put
  // together by hand instead of with `le32`.
  EXPECT_EQ(body[26] | (body[27] << 8), 1);
  EXPECT_EQ(body[28] | (body[29] << 8), 32);
  EXPECT_EQ(le32(body, 30), 0);
  EXPECT_EQ(le32(body, 34), 8'294'400);
  // The fields for resolution and palette, which a 32-bit image can leave at zero.
  for (std::size_t at : {38u, 42u, 46u, 50u}) EXPECT_EQ(le32(body, at), 0);
  EXPECT_EQ(std::memcmp(body.data() + 54, pixels.data(), pixels.size()), 0);
  // Served to the program's own pages only: no header lets another origin read it.
  for (const auto& [name, value] : r.headers)
    EXPECT_NE(base::ascii_lower(name), "access-control-allow-origin");
  // The exact count matters: with the two headers named below it leaves no room for another one to
  // slip in unnoticed.
  EXPECT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "image/bmp"}));
  EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
}

// Follows who owns the pixels. Answers share the stored buffer instead of copying it, so the
// memory lives until the frame and the last answer are both gone.
TEST(FreezeScheme, EveryRequestIsServedFromTheStoredBytesAndNoneAfterTheFrameIsGone) {
  RegionCaptureState state;
  const std::string path =
      path_of(state.store_frame(pattern_grab(64, 32), RegionCapturePurpose::Clipboard));
  auto first = get(state, path);
  auto second = get(state, path);
  ASSERT_TRUE(first.shared && second.shared);
  // An answer's own bytes are just the header. The pixels travel in the shared part.
  EXPECT_EQ(first.body.size(), kBmpHeaderSize);
  // One buffer, held by the frame and by each answer: no request made a copy of its own.
  EXPECT_EQ(first.shared->bytes.data(), second.shared->bytes.data());
  EXPECT_EQ(first.shared->bytes.size(), 64u * 32 * 4);
  // Three owners: the stored frame and the two answers.
  EXPECT_EQ(first.shared->owner.use_count(), 3);
  // A weak pointer watches the buffer without being counted as an owner, so it does not change the
  // numbers checked below.
  const std::weak_ptr<const void> stored = first.shared->owner;

  // Answers under way keep their bytes; once the frame is dropped no request reaches them, and
  // the last answer's end frees them.
  state.clear_frame();
  auto late = get(state, path);
  EXPECT_EQ(late.status, 404);
  EXPECT_EQ(body_text(late), "Freeze preview expired");
  EXPECT_FALSE(late.shared);
  // The frame's share is gone and the two answers still hold theirs. The late request added none.
  EXPECT_EQ(stored.use_count(), 2);
  first = {};
  second = {};
  EXPECT_TRUE(stored.expired());
}

// Two frames whose size and bytes disagree, each stored without complaint and refused only when it
// is asked for.
TEST(FreezeScheme, AFrameWhoseBytesDoNotMatchItsSizeIsRefused) {
  RegionCaptureState state;
  ScreenGrab short_grab = pattern_grab(4, 4);
  // A frame of 4 x 4 needs 64 bytes, so 60 is one pixel short.
  short_grab.pixels.resize(60);
  auto r = get(state,
               path_of(state.store_frame(std::move(short_grab), RegionCapturePurpose::Clipboard)));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body_text(r), "Freeze preview buffer size mismatch");
  ScreenGrab huge;
  // 70000 x 70000 x 4 is 19,600,000,000 bytes, more than the 32-bit size fields of a BMP can hold.
  // The grab has no pixels at all, and still the answer speaks of the dimensions, so these are
  // checked before the buffer's length.
  huge.width = 70000;
  huge.height = 70000;
  r = get(state, path_of(state.store_frame(std::move(huge), RegionCapturePurpose::Clipboard)));
  EXPECT_EQ(body_text(r), "Freeze preview dimensions overflow");
}

// Goes through the arithmetic from a selection in CSS pixels to a crop in frame pixels, with its
// rounding, its cuts at the edges and the cases that are refused.
TEST(RegionCrop, SelectionsBecomeCropsOfTheFrame) {
  struct Case {
    RegionSelectionPayload selection;
    double scale;
    std::uint32_t frame_w, frame_h;
    std::optional<CropRect> crop;  // none: outside
  };
  // In order: 10.4 rounds to 10 and 10.5 to 11, and an empty selection becomes 1 x 1. A scale of
  // 1.5 multiplies origin and size. At x = 900 only 100 of the 300 pixels fit. An origin of 1050
  // is outside. A negative origin becomes 0 while the size stays 50 x 40. Width and height are cut
  // to 10 and 100. An origin of 100 in a frame of 100 is already outside. Not-a-number becomes 0
  // as an origin and 1 as a width.
  const Case cases[] = {
      {{10.4, 10.5, 0, 0}, 1.0, 100, 100, CropRect{10, 11, 1, 1}},
      {{100, 100, 200, 100}, 1.5, 1000, 1000, CropRect{150, 150, 300, 150}},
      {{600, 100, 200, 100}, 1.5, 1000, 1000, CropRect{900, 150, 100, 150}},
      {{700, 100, 200, 100}, 1.5, 1000, 1000, std::nullopt},
      {{-20, -5, 50, 40}, 1.0, 100, 100, CropRect{0, 0, 50, 40}},
      {{90, 0, 50, 500}, 1.0, 100, 100, CropRect{90, 0, 10, 100}},
      {{0, 100, 10, 10}, 1.0, 100, 100, std::nullopt},
      {{std::nan(""), 0, std::nan(""), 5}, 1.0, 100, 100, CropRect{0, 0, 1, 5}},
  };
  for (const auto& c : cases) {
    auto crop = selection_to_crop(c.selection, c.scale, c.frame_w, c.frame_h);
    if (!c.crop) {
      ASSERT_FALSE(crop) << c.selection.x;
      EXPECT_EQ(crop.error(), "Selection outside freeze frame");
    } else {
      ASSERT_TRUE(crop) << crop.error();
      EXPECT_EQ(*crop, *c.crop) << c.selection.x << "," << c.selection.y;
    }
  }
}

// Checks the three refusals of the crop, then compares a crop pixel by pixel with the part of the
// frame it came from.
TEST(RegionCrop, TheCropChecksItsRectAndEncodesTheRowsItCovers) {
  ScreenGrab grab = pattern_grab(8, 6);
  EXPECT_EQ(crop_freeze_frame(grab.pixels, 8, 6, 0, 0, 0, 2).error(), "Crop size must be non-zero");
  // Columns 7 and 8 are asked for, but the last column of an 8-pixel row is 7.
  EXPECT_EQ(crop_freeze_frame(grab.pixels, 8, 6, 7, 0, 2, 2).error(),
            "Crop rect exceeds freeze frame bounds");
  // The frame would need 8 x 6 x 4 = 192 bytes and gets 100. The rectangle itself would fit, so
  // only the length can be the reason.
  EXPECT_EQ(crop_freeze_frame(std::span(grab.pixels).first(100), 8, 6, 0, 0, 2, 2).error(),
            "Freeze buffer size mismatch");
  auto crop = crop_freeze_frame(grab.pixels, 8, 6, 3, 2, 4, 3);
  ASSERT_TRUE(crop) << crop.error();
  EXPECT_EQ(crop->width, 4u);
  EXPECT_EQ(crop->height, 3u);
  auto png = decode_png_data_url(crop->png_data_url);
  ASSERT_TRUE(png);
  Rgba image = decode(*png);
  ASSERT_EQ(image.width, 4u);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      // The source pixel in the full frame: rows are 8 pixels wide and the crop starts at (3, 2),
      // so its first pixel lies at (2 x 8 + 3) x 4 = byte 76.
      const std::uint8_t* p = grab.pixels.data() + ((std::size_t(2 + y) * 8) + 3 + x) * 4;
      // The frame stores blue first and the PNG red first, so bytes 2 and 0 change places. The
      // crop is expected to be opaque although the pattern's fourth bytes vary: the first one here
      // is 41, not 255.
      EXPECT_EQ(image.at(x, y), (std::uint32_t(p[2]) << 24 | p[1] << 16 | p[0] << 8 | 0xFF));
    }
  }
}

// --- whole captures on a scene ---------------------------------------------------------------

class RegionCaptureApp : public ::testing::Test {
 protected:
  // Builds an application with a `main` window on the simulated desktop and gives it the capture's
  // state, scheme, ports and commands. The ports stand in for the core: the target is the foreign
  // window under the pointer, and the clipboard write is the program's own, run against the
  // simulated clipboard.
  RegionCaptureApp()
      : world_(load_world()),
        app_(framework::testing::ModuleApp::Options{
            .windows = {"main"}, .world = world_, .build = [this](framework::AppBuilder& b) {
              register_region_capture(b);
              auto ports = std::make_shared<CapturePorts>();
              ports->capture_window_targets = [this](const framework::AppHandle& app)
                  -> Result<std::optional<platform::NativeWindow>> {
                auto view = window_manager::system_view(app);
                if (!view) return fail(view.error());
                // Lets a test see that a start asked for the target exactly once.
                ++target_captures_;
                return window_manager::external_window_under_cursor(*view);
              };
              // The program's own clipboard write.
              ports->put_png_on_clipboard =
                  lib::capture_ports(window_manager::default_app_state())->put_png_on_clipboard;
              // Captures look the ports up in the managed state. Without this line they would run
              // with no target and could not reach the clipboard.
              b.manage(ports);
              b.invoke_handler([](framework::Request&& r) { return dispatch(std::move(r)); });
            }}) {
    // Listening starts before the first capture, so that a test waiting for an event later does
    // not miss it.
    page().listen("region-capture-ready");
    page().listen("region-capture-reset");
    page().listen("region-screenshot-captured");
  }

  static std::shared_ptr<platform::sim::SimWorld> load_world() {
    auto w = platform::sim::SimWorld::load(std::string(TARVEX_SCENES_DIR) + "/region_capture.json");
    EXPECT_TRUE(w) << w.error();
    return *w;
  }

  // Region capture's own commands, inside the call or on the runtime as the program runs them.
  static bool dispatch(framework::Request&& request) {
    // Finds the command by name and runs its handler where its entry says: inside the call, or as
    // a task on the runtime. A name that is not in the table returns false and leaves the request
    // unanswered here.
    for (const auto& spec : commands()) {
      if (spec.name != request.name) continue;
      // Holds a reference to the table's entry, and a spawned task uses it after this function has
      // returned, so the table has to outlive the task.
      auto run = [&spec](framework::Request& r) {
        auto out = spec.handler(r, spec);
        if (out) {
          // Compares each successful answer with the shape its command declares. Every command
          // sent through `call` is thus checked against its declaration without a line in the
          // test. Errors pass unchecked.
          auto declared = framework::check_answer(spec.answer, std::get<Json>(*out));
          EXPECT_TRUE(declared) << spec.name << ": " << declared.error();
        }
        framework::answer_request(r, std::move(out));
      };
      if (spec.runs == framework::Runs::Inside) {
        run(request);
      } else {
        // Fetched before the request is moved into the task, because it is reached through the
        // request.
        auto& runtime = request.app->runtime();
        runtime.spawn([run, r = std::move(request)]() mutable { run(r); });
      }
      return true;
    }
    return false;
  }

  framework::TestPage& page() { return app_.page("main"); }
  framework::AppHandle handle() { return app_.handle(); }
  platform::sim::SimWorld& world() { return *world_; }
  // Only usable once a start has run: the fixture opens `main` alone, and the first start creates
  // the overlay.
  framework::Window overlay() { return *handle().window(kRegionCaptureLabel); }

  // Sends a command and keeps virtual time moving until it answers. Up to 400 rounds wait 5 ms of
  // real time and move the clock on by 25 ms, so a command gets about 2 seconds of real and 10
  // seconds of virtual time. After that the last line simply waits for the answer.
  framework::InvokeOutcome call(const std::string& name, Json args = Json::object()) {
    auto pending = page().invoke(name, std::move(args));
    // Virtual time moves on while the command waits for it (the clipboard's retries, timers).
    for (int i = 0;
         i < 400 && pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready;
         ++i)
      app_.advance(std::chrono::milliseconds(25));
    return pending.get();
  }

  // Takes the picture with the same function a capture uses, so the two can be compared byte for
  // byte.
  ScreenGrab grab(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    auto g = window_manager::grab_screen_rect(*world_->raster(), x, y, w, h);
    EXPECT_TRUE(g) << g.error();
    return std::move(*g);
  }

  // Goes through the application's registered scheme, so a fetch also shows that the scheme was
  // registered and reaches the same state as the commands.
  SchemeResponse fetch(const std::string& url) {
    SchemeRequest request;
    request.path = path_of(url);
    request.uri = url;
    return handle().handle_scheme(kFreezeScheme, request);
  }

  // Waits for the overlay page's announcement and returns its URL, or an empty string after a
  // failed expectation.
  std::string ready_url() {
    auto ready = page().wait_for("region-capture-ready");
    EXPECT_TRUE(ready);
    return ready ? ready->payload.value("preview_url", "") : "";
  }

  void move_cursor(int x, int y) {
    ASSERT_TRUE(world_->act({{"type", "mouse"}, {"action", "move"}, {"x", x}, {"y", y}}));
  }

  std::optional<std::vector<std::uint8_t>> clipboard_png() {
    auto content = world_->clipboard()->peek();
    if (!content.png) return std::nullopt;
    return platform::Bytes(content.png->begin(), content.png->end());
  }

  // Declared before `app_` because members are built in this order: the application's options take
  // the world, and the application is torn down before it.
  std::shared_ptr<platform::sim::SimWorld> world_;
  framework::testing::ModuleApp app_;
  // Set to zero only after `app_` has been built, so the targets function must not run during the
  // build.
  int target_captures_ = 0;
};

// The whole road of a clipboard capture: start, frame, overlay, preview, completion, clipboard,
// event, and the state everything is left in.
TEST_F(RegionCaptureApp, AWindowCaptureServesTheFrozenWindowAndPutsTheCropOnTheClipboard) {
  // What the screen shows of the Paint window under the pointer, before the overlay covers it.
  const ScreenGrab expected = grab(100, 50, 200, 100);
  ASSERT_TRUE(call("show_region_capture_overlay", {{"purpose", "clipboard"}}).ok);
  EXPECT_EQ(target_captures_, 1);
  const std::string url = ready_url();
  ASSERT_EQ(path_of(url).rfind("/1-", 0), 0u);

  // The frame is that window, byte for byte.
  auto bmp = fetch(url);
  ASSERT_EQ(bmp.status, 200) << body_text(bmp);
  const auto body = bytes_of(bmp);
  // 200 x 100 x 4 = 80,000 bytes of pixels after the header.
  ASSERT_EQ(body.size(), 54 + expected.pixels.size());
  EXPECT_EQ(le32(body, 18), 200);
  EXPECT_EQ(le32(body, 22), -100);
  EXPECT_EQ(std::memcmp(body.data() + 54, expected.pixels.data(), expected.pixels.size()), 0);
  ASSERT_TRUE(bmp.shared);
  // Watches the frozen pixels without keeping them alive. The answer is dropped right after, so
  // from then on the stored frame is what holds them, and the check near the end can tell that
  // completing released them.
  const std::weak_ptr<const void> frozen = bmp.shared->owner;
  bmp = {};

  // The overlay lies over the window, shown, receiving the mouse.
  auto props = overlay().props();
  ASSERT_TRUE(props);
  EXPECT_TRUE(props->visible);
  EXPECT_EQ(props->outer_position.x, 100);
  EXPECT_EQ(props->outer_position.y, 50);
  EXPECT_EQ(props->outer_size.width, 200u);
  EXPECT_EQ(props->outer_size.height, 100u);

  auto preview = page().call("get_region_capture_freeze");
  ASSERT_TRUE(preview.ok);
  // The page can also ask for the frame instead of waiting for the event, and gets the same URL.
  EXPECT_EQ(preview.value, (Json{{"preview_url", url}, {"scope", "window"}}));

  // The result measures 30 x 20 like the selection, so the overlay's scale on this scene is 1.
  auto done = call("complete_region_capture",
                   {{"selection", {{"x", 20}, {"y", 10}, {"width", 30}, {"height", 20}}}});
  ASSERT_TRUE(done.ok) << done.value.dump();
  EXPECT_EQ(done.value["width"], 30);
  EXPECT_EQ(done.value["height"], 20);
  EXPECT_EQ(done.value["purpose"], "clipboard");
  EXPECT_FALSE(done.value.contains("clipboard_error"));

  auto png = clipboard_png();
  ASSERT_TRUE(png);
  Rgba image = decode(*png);
  ASSERT_EQ(image.width, 30u);
  ASSERT_EQ(image.height, 20u);
  // The first and the last pixel of the crop, both inside the window's plain colour. Red and blue
  // differ in it, so a mix-up of the two would show.
  EXPECT_EQ(image.at(0, 0), 0x336699FFu);
  EXPECT_EQ(image.at(29, 19), 0x336699FFu);
  // The clipboard holds the same PNG, byte for byte, as the one handed to the caller.
  EXPECT_EQ(*decode_png_data_url(done.value["png_base64"].get<std::string>()), *png);

  auto captured = page().wait_for("region-screenshot-captured");
  ASSERT_TRUE(captured);
  // The event carries exactly what the command answered.
  EXPECT_EQ(captured->payload, done.value);
  // The frozen screen is gone, its bytes freed, and the overlay parked.
  EXPECT_EQ(body_text(fetch(url)), "Freeze preview expired");
  EXPECT_TRUE(frozen.expired());
  EXPECT_EQ(page().call("get_region_capture_freeze").value, Json(nullptr));
  props = overlay().props();
  EXPECT_FALSE(props->visible);
  EXPECT_EQ(props->outer_position.x, -32000);
  EXPECT_EQ(props->outer_size.width, 1u);
  EXPECT_TRUE(handle().window("main")->props()->visible);
}

// Runs four starts in a row over two monitors and checks both the frame's size and the overlay's
// position against the rectangle expected.
TEST_F(RegionCaptureApp, ScopesFallBackToTheMonitorUnderThePointer) {
  struct Case {
    const char* scope;
    int cursor_x, cursor_y;
    CaptureRect frame;
  };
  // The rectangles are x, y, width and height. The second row has no foreign window under the
  // pointer, so the window scope takes the monitor. The fourth lies on a monitor that begins at x
  // = 640, which shows that the overlay follows the monitor's origin and is not put at zero.
  const Case cases[] = {
      {"window", 150, 100, {100, 50, 200, 100}},  // over Paint
      {"window", 20, 380, {0, 0, 640, 400}},      // over the desktop
      {"monitor", 150, 100, {0, 0, 640, 400}},    // over Paint, but the whole monitor
      {"monitor", 750, 60, {640, 0, 320, 240}},   // the other monitor
  };
  int number = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(page().call("set_region_capture_scope", {{"scope", c.scope}}).ok);
    EXPECT_EQ(page().call("get_region_capture_scope").value, c.scope);
    move_cursor(c.cursor_x, c.cursor_y);
    auto started = call("show_region_capture_overlay", {{"purpose", "history"}});
    ASSERT_TRUE(started.ok) << started.value.dump();
    const std::string url = ready_url();
    // The number goes up with every start, though none of these captures is completed or
    // cancelled.
    EXPECT_EQ(path_of(url).rfind("/" + std::to_string(++number) + "-", 0), 0u);
    auto bmp = fetch(url);
    ASSERT_EQ(bmp.status, 200);
    // The answer's own part is enough here, as it holds the whole header.
    EXPECT_EQ(le32(bmp.body, 18), c.frame.width) << c.scope << " " << c.cursor_x;
    EXPECT_EQ(le32(bmp.body, 22), -c.frame.height) << c.scope << " " << c.cursor_x;
    auto props = overlay().props();
    EXPECT_EQ(props->outer_position.x, c.frame.x) << c.scope << " " << c.cursor_x;
    EXPECT_EQ(props->outer_position.y, c.frame.y) << c.scope << " " << c.cursor_x;
  }
  // A scope other than the two known words is refused.
  EXPECT_FALSE(page().call("set_region_capture_scope", {{"scope", "screen"}}).ok);
}

// Puts a text on the clipboard first, so that a write by mistake would be seen as its loss.
TEST_F(RegionCaptureApp, AHistoryCaptureNeverTouchesTheClipboard) {
  ASSERT_TRUE(world().act({{"type", "clipboard"}, {"text", "the user's copy"}}));
  ASSERT_TRUE(call("show_region_capture_overlay", {{"purpose", "history"}}).ok);
  ready_url();
  // The selection may also come as an array in the order x, y, width, height.
  auto done = call("complete_region_capture", {{"selection", Json::array({0, 0, 10, 10})}});
  ASSERT_TRUE(done.ok) << done.value.dump();
  EXPECT_EQ(done.value["purpose"], "history");
  EXPECT_EQ(world().clipboard()->peek().text, "the user's copy");
  EXPECT_FALSE(clipboard_png());
  EXPECT_TRUE(page().wait_for("region-screenshot-captured"));
}

TEST_F(RegionCaptureApp, AClipboardFailureIsReportedAndTheImageStillReachesThePages) {
  // The simulated clipboard refuses the PNG format, so the crop succeeds and only the copy fails.
  world().clipboard()->refuse_register(std::string(platform::kPngFormat));
  ASSERT_TRUE(call("show_region_capture_overlay", {{"purpose", "clipboard"}}).ok);
  ready_url();
  auto done = call("complete_region_capture",
                   {{"selection", {{"x", 0}, {"y", 0}, {"width", 8}, {"height", 8}}}});
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(
      done.value,
      "Failed to put region screenshot on clipboard: Failed to register PNG clipboard format");
  auto captured = page().wait_for("region-screenshot-captured");
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->payload["width"], 8);
  // The event carries the same text the caller gets as its error, next to the image that was still
  // delivered.
  EXPECT_EQ(captured->payload["clipboard_error"], done.value);
}

// Three ways a capture ends without an image: a cancel, a completion with no frame left, and a
// selection outside the frame.
TEST_F(RegionCaptureApp, CancelAndAFailedCompletionDropTheFrameAndParkTheOverlay) {
  ASSERT_TRUE(call("show_region_capture_overlay", {{"purpose", "clipboard"}}).ok);
  std::string url = ready_url();
  ASSERT_TRUE(call("cancel_region_capture").ok);
  EXPECT_EQ(body_text(fetch(url)), "Freeze preview expired");
  EXPECT_FALSE(overlay().props()->visible);
  EXPECT_TRUE(handle().window("main")->props()->visible);
  auto missing = call("complete_region_capture", {{"selection", Json::array({0, 0, 5, 5})}});
  EXPECT_EQ(missing.value, "Freeze frame missing");

  ASSERT_TRUE(call("show_region_capture_overlay", {{"purpose", "clipboard"}}).ok);
  url = ready_url();
  // The frame is the 200-pixel wide window, so an origin of 700 lies beyond it. Unlike the missing
  // frame above, this failure happens after the frame was taken, and it must not come back.
  auto outside = call("complete_region_capture", {{"selection", Json::array({700, 0, 5, 5})}});
  EXPECT_EQ(outside.value, "Selection outside freeze frame");
  EXPECT_EQ(body_text(fetch(url)), "Freeze preview expired");
  EXPECT_FALSE(overlay().props()->visible);
  EXPECT_FALSE(clipboard_png());
  // No frame is stored at this point, yet the answer names the missing field: the arguments are
  // read before the frame is looked for.
  EXPECT_EQ(
      call("complete_region_capture", {{"selection", {{"x", 1}, {"y", 2}, {"width", 3}}}}).value,
      "invalid args `selection` for command `complete_region_capture`: missing field `height`");
}

// The first start asks for the history and the second for the clipboard. The result has to follow
// the second, whose frame is the one being cropped.
TEST_F(RegionCaptureApp, ASecondStartReplacesTheFirstFrameAndKeepsItsOwnPurpose) {
  ASSERT_TRUE(call("show_region_capture_overlay", {{"purpose", "history"}}).ok);
  const std::string first = ready_url();
  ASSERT_TRUE(call("show_region_capture_overlay", {{"purpose", "clipboard"}}).ok);
  const std::string second = ready_url();
  EXPECT_EQ(body_text(fetch(first)), "Freeze preview expired");
  EXPECT_EQ(fetch(second).status, 200);
  auto done = call("complete_region_capture", {{"selection", Json::array({0, 0, 4, 4})}});
  ASSERT_TRUE(done.ok);
  EXPECT_EQ(done.value["purpose"], "clipboard");
  // A frame replaced within its 16 ms does not pull the overlay back out.
  app_.advance(std::chrono::milliseconds(20));
  EXPECT_FALSE(overlay().props()->visible);
}

}  // namespace
}  // namespace tarvex::region_capture
