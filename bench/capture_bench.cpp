// Full-screen capture of a 3840 x 2160 monitor to PNG, per frame, beside libpng's own encoding of
// the same pixels (libpng swapping the channels itself, at its default compression settings, which
// the encoder uses too). Frames are paced as a user's captures come, not back to back. Goal:
// capture plus encoding within 1.2 x libpng's encoding alone (medians).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <thread>
#include <vector>

#include "capture_fixtures.hpp"
#include "platform/sim/sim_world.hpp"
#include "window_manager/capture.hpp"
#include "window_manager/png.hpp"

using Clock = std::chrono::steady_clock;
using namespace tarvex;

namespace {

constexpr int kRuns = 5;
constexpr int kFramesPerRun = 6;
constexpr auto kPace = std::chrono::milliseconds(150);

struct Stats {
  double min, median, max;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  // A 4K monitor at 150 % with a desktop of ordinary windows, a taskbar and the panel.
  auto world = platform::sim::SimWorld::create(Json::parse(bench::kUhdDesktopScene));
  if (!world) {
    std::fprintf(stderr, "scene: %s\n", world.error().c_str());
    return 1;
  }
  auto& raster = *(*world)->raster();
  auto desktop = (*world)->desktop();
  std::vector<double> ours, theirs, shares;
  std::size_t our_bytes = 0, their_bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    for (int frame = 0; frame < kFramesPerRun; ++frame) {
      // Something moves between captures, so each frame is composed afresh, as on a live screen.
      (void)desktop->user_move(*(*world)->first_editor(),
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
      auto png = window_manager::encode_bgra_png(grab->pixels, grab->width, grab->height);
      ours.push_back(ms_since(start));
      shares.push_back(grabbed);
      if (!png) return 1;
      our_bytes = png->size();

      std::this_thread::sleep_for(kPace);
      start = Clock::now();
      their_bytes = bench::libpng_encode(grab->pixels, grab->width, grab->height);
      theirs.push_back(ms_since(start));
    }
  }
  const Stats a = stats(ours), b = stats(theirs), g = stats(shares);
  std::printf("full-screen 3840x2160 capture to PNG, %d runs x %d frames, %lld ms apart\n", kRuns,
              kFramesPerRun, static_cast<long long>(kPace.count()));
  std::printf("%-34s %8s %8s %8s\n", "ms per frame", "min", "median", "max");
  std::printf("%-34s %8.1f %8.1f %8.1f   (%zu bytes)\n", "capture + encode (ours)", a.min, a.median,
              a.max, our_bytes);
  std::printf("%-34s %8.1f %8.1f %8.1f\n", "  of which the screen grab", g.min, g.median, g.max);
  std::printf("%-34s %8.1f %8.1f %8.1f   (%zu bytes)\n", "libpng encode alone", b.min, b.median,
              b.max, their_bytes);
  const double ratio = a.median / b.median;
  std::printf("ratio of medians: %.2fx (goal <= 1.20x): %s\n", ratio,
              ratio <= 1.2 ? "met" : "NOT met");
  return 0;
}
