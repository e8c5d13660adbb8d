// Full-screen capture of a 3840 x 2160 monitor to PNG, per frame: our encoder beside libpng's own
// encoding of the same pixels (libpng swapping the channels itself, at its default compression
// settings, which the encoder uses too), with the screen grab, the simulated compositor's read-out
// that a real screen gives for its own cost, reported apart. Frames are paced as a user's
// captures come, not back to back. Goal: our encoding within 1.2 x libpng's alone (medians).
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_stats.hpp"
#include "capture_fixtures.hpp"
#include "window_manager/capture.hpp"
#include "window_manager/png.hpp"

using namespace tarvex;
using bench::Clock;

namespace {

constexpr int kRuns = 5;
constexpr int kFramesPerRun = 6;
constexpr auto kPace = std::chrono::milliseconds(150);

double ms_since(Clock::time_point start) {
  return bench::elapsed_us(start) / 1000.0;
}

}  // namespace

int main() {
  // A 4K monitor at 150 % with a desktop of ordinary windows, a taskbar and the panel.
  auto world = bench::uhd_desktop_world();
  if (!world) return 1;
  auto& raster = *world->raster();
  auto desktop = world->desktop();
  bench::RunTable table;
  std::size_t our_bytes = 0, their_bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> grabs, ours, theirs, whole;
    for (int frame = 0; frame < kFramesPerRun; ++frame) {
      // Something moves between captures, so each frame is composed afresh, as on a live screen.
      (void)desktop->user_move(*world->first_editor(),
                               platform::Point{120 + frame * 7, 90 + run * 5});
      desktop->compose();  // the compositor's work, done before anyone captures
      std::this_thread::sleep_for(kPace);
      auto start = Clock::now();
      auto grab = window_manager::grab_screen_rect(raster, 0, 0, 3840, 2160);
      const double grabbed = ms_since(start);
      if (!grab) {
        std::fprintf(stderr, "capture: %s\n", grab.error().c_str());
        return 1;
      }
      const auto encode_start = Clock::now();
      auto png = window_manager::encode_bgra_png(grab->pixels, grab->width, grab->height);
      ours.push_back(ms_since(encode_start));
      whole.push_back(ms_since(start));
      grabs.push_back(grabbed);
      if (!png) return 1;
      our_bytes = png->size();

      std::this_thread::sleep_for(kPace);
      start = Clock::now();
      their_bytes = bench::libpng_encode(grab->pixels, grab->width, grab->height);
      theirs.push_back(ms_since(start));
    }
    table.add("encode (ours)", bench::median(ours));
    table.add("libpng encode alone, same pixels", bench::median(theirs));
    table.add("encode / libpng alone", bench::median(ours) / bench::median(theirs), 1.2);
    table.add("screen grab (simulated), apart", bench::median(grabs));
    table.add("grab + encode, as a capture", bench::median(whole));
  }
  std::printf(
      "full-screen 3840x2160 capture to PNG, %d runs x %d frames, %lld ms apart (load %s)\n", kRuns,
      kFramesPerRun, static_cast<long long>(kPace.count()), bench::machine_load().c_str());
  const bool met = table.print("ms per frame, medians of each run; the ratio has no unit");
  std::printf("PNG bytes: ours %zu, libpng %zu\n", our_bytes, their_bytes);
  std::printf("goal: encoding within 1.2x libpng alone (median ratio %.3f): %s\n",
              table.median_of("encode / libpng alone"), met ? "met" : "NOT met");
  return 0;
}
