// The simulated desktop's picture as a region capture meets it: after a change (a window dragged,
// a key typed into the editor) the grab of the whole screen composes the picture afresh, paced as
// a user's changes come; beside the same grab with nothing changed, which only copies the kept
// picture, and the composition alone. A 3840 x 2160 desktop at 150 % and the default 1920 x 1080
// one with its editor. Goal: composing a changed 4K picture under 33 ms, a frame of a 30 Hz screen.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "capture_fixtures.hpp"
#include "platform/sim/sim_world.hpp"
#include "window_manager/capture.hpp"

using namespace tarvex;

namespace {

constexpr int kRuns = 5;
constexpr int kGrabsPerRun = 8;
constexpr auto kPace = std::chrono::microseconds(120'000);

constexpr const char* kDefaultScene =
    R"({"apps": [{"kind": "editor", "title": "notes.txt - Text Editor",
    "text": "Meeting notes\nThe quarterly review moves to Thursday.\nBring the figures.", "focused": true}]})";

struct Desk {
  const char* name;
  const char* scene;
  std::int32_t width, height;
};

double median_ms(std::vector<double> us) {
  return bench::quantile(us, 0.5) / 1000.0;
}

}  // namespace

int main() {
  bench::RunTable table;
  for (const Desk& desk : {Desk{"3840x2160", bench::kUhdDesktopScene, 3840, 2160},
                           Desk{"1920x1080", kDefaultScene, 1920, 1080}}) {
    auto world = platform::sim::SimWorld::create(Json::parse(desk.scene));
    if (!world) {
      std::fprintf(stderr, "scene: %s\n", world.error().c_str());
      return 1;
    }
    auto& raster = *(*world)->raster();
    auto desktop = (*world)->desktop();
    const auto editor = *(*world)->first_editor();
    bool failed = false;
    auto grab = [&] {
      if (!window_manager::grab_screen_rect(raster, 0, 0, desk.width, desk.height)) failed = true;
    };
    // Keys go to the editor; the first picture, with the fonts loaded, is not what a user meets.
    (void)desktop->user_focus(editor);
    grab();
    for (int run = 0; run < kRuns; ++run) {
      int step = 0;
      auto moved = bench::time_calls(kGrabsPerRun, kPace, [&] {
        ++step;
        (void)desktop->user_move(editor, platform::Point{120 + step * 7, 90 + run * 5});
        grab();
      });
      auto typed = bench::time_calls(kGrabsPerRun, kPace, [&] {
        (void)(*world)->act({{"type", "type"}, {"text", "k"}});
        grab();
      });
      auto kept = bench::time_calls(kGrabsPerRun, kPace, grab);
      // The composition alone, as the compositor does it ahead of a capture.
      std::vector<double> composed;
      for (int n = 0; n < kGrabsPerRun; ++n) {
        ++step;
        (void)desktop->user_move(editor, platform::Point{120 + step * 7, 90 + run * 5});
        bench::pause_before_call(kPace);
        const auto t0 = bench::Clock::now();
        desktop->compose();
        composed.push_back(bench::elapsed_us(t0));
      }
      const std::string at = std::string(" ") + desk.name;
      table.add("grab after a window moved" + at, median_ms(moved));
      table.add("grab after a key typed" + at, median_ms(typed));
      table.add("grab, nothing changed (copy alone)" + at, median_ms(kept));
      table.add("compose alone after a move" + at, median_ms(composed),
                desk.width == 3840 ? 33 : 0);
    }
    if (failed) {
      std::fprintf(stderr, "a grab failed\n");
      return 1;
    }
  }
  std::printf("desktop picture per capture, %d runs x %d grabs, %lld ms apart (load %s)\n", kRuns,
              kGrabsPerRun, static_cast<long long>(kPace.count() / 1000),
              bench::machine_load().c_str());
  const bool met = table.print("ms per grab");
  std::printf("goal: a changed 4K picture composed under 33 ms (median): %s\n",
              met ? "met" : "NOT met");
  return 0;
}
