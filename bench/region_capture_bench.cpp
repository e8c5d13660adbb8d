// A region capture per capture, paced as a user's captures come: freezing a 3840 x 2160 screen and
// serving the frozen frame as BMP over the scheme, then cropping a 1920 x 1080 region out of it to
// a PNG data URL, beside libpng encoding the same region's pixels alone (its default settings,
// which the encoder uses too), and the crop put on the clipboard. Goal: the crop and encoding
// within 1.2 x libpng alone (medians of the runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "bench_stats.hpp"
#include "capture_fixtures.hpp"
#include "platform/sim/sim_world.hpp"
#include "platform_clipboard/clipboard_image.hpp"
#include "region_capture/freeze_frame.hpp"
#include "window_manager/capture.hpp"

using namespace tarvex;
using bench::Clock;

namespace {

constexpr int kRuns = 5;
constexpr int kCapturesPerRun = 5;
constexpr auto kPace = std::chrono::milliseconds(150);
constexpr std::uint32_t kCropX = 960, kCropY = 540, kCropW = 1920, kCropH = 1080;

double ms_since(Clock::time_point since) {
  return bench::elapsed_us(since) / 1000.0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  auto world = platform::sim::SimWorld::create(Json::parse(bench::kUhdDesktopScene));
  if (!world) {
    std::fprintf(stderr, "scene: %s\n", world.error().c_str());
    return 1;
  }
  auto& raster = *(*world)->raster();
  auto desktop = (*world)->desktop();
  auto clipboard = (*world)->clipboard();
  region_capture::RegionCaptureState state;
  bench::RunTable table;
  std::vector<double> ratios;

  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> freeze, serve, crop, alone, board;
    for (int n = 0; n < kCapturesPerRun; ++n) {
      // Something moves between captures, so each frame is composed afresh, as on a live screen.
      (void)desktop->user_move(*(*world)->first_editor(),
                               platform::Point{120 + n * 7, 90 + run * 5});
      desktop->compose();
      std::this_thread::sleep_for(kPace);

      // Freeze: the grab of the whole screen and the frame stored.
      auto t0 = Clock::now();
      auto grab = window_manager::grab_screen_rect(raster, 0, 0, 3840, 2160);
      if (!grab) {
        std::fprintf(stderr, "grab: %s\n", grab.error().c_str());
        return 1;
      }
      const std::string url =
          state.store_frame(std::move(*grab), region_capture::RegionCapturePurpose::Clipboard);
      freeze.push_back(ms_since(t0));

      // The overlay page's request for the BMP.
      framework::SchemeRequest request;
      request.path = url.substr(std::string("tarvex-freeze://localhost").size());
      request.uri = url;
      t0 = Clock::now();
      auto bmp = state.serve(request);
      serve.push_back(ms_since(t0));
      if (bmp.status != 200 || bmp.body.size() != 54 + std::size_t(3840) * 2160 * 4) {
        std::fprintf(stderr, "serve: status %d\n", bmp.status);
        return 1;
      }
      bmp = {};

      // The completion: the frame taken out, the region cropped and encoded.
      std::this_thread::sleep_for(kPace);
      auto frame = state.take_frame();
      t0 = Clock::now();
      auto cropped = region_capture::crop_freeze_frame(frame->pixels, frame->width, frame->height,
                                                       kCropX, kCropY, kCropW, kCropH);
      crop.push_back(ms_since(t0));
      if (!cropped) {
        std::fprintf(stderr, "crop: %s\n", cropped.error().c_str());
        return 1;
      }
      t0 = Clock::now();
      auto png = region_capture::decode_png_data_url(cropped->png_data_url);
      if (!png || !platform_clipboard::set_png_clipboard(*clipboard, *png)) {
        std::fprintf(stderr, "clipboard write failed\n");
        return 1;
      }
      board.push_back(ms_since(t0));

      // libpng alone on the same region's rows, laid out as the crop lays them out.
      window_manager::PixelBytes region(std::size_t(kCropW) * kCropH * 4);
      for (std::uint32_t r = 0; r < kCropH; ++r) {
        std::memcpy(region.data() + std::size_t(r) * kCropW * 4,
                    frame->pixels.data() + (std::size_t(kCropY + r) * frame->width + kCropX) * 4,
                    std::size_t(kCropW) * 4);
      }
      frame.reset();
      std::this_thread::sleep_for(kPace);
      t0 = Clock::now();
      if (bench::libpng_encode(region, kCropW, kCropH) == 0) return 1;
      alone.push_back(ms_since(t0));
    }
    table.add("freeze 3840x2160 (grab + store)", median(freeze));
    table.add("serve the BMP (33 MB)", median(serve));
    table.add("crop 1920x1080 to PNG data URL", median(crop));
    table.add("libpng encode alone, same pixels", median(alone));
    table.add("PNG onto the clipboard", median(board));
    const double ratio = median(crop) / median(alone);
    table.add("crop+encode / libpng alone", ratio, 1.2);
    ratios.push_back(ratio);
  }
  std::printf("region capture per capture, %d runs x %d captures, %lld ms apart (load %s)\n", kRuns,
              kCapturesPerRun, static_cast<long long>(kPace.count()),
              bench::machine_load().c_str());
  const bool met = table.print("ms per capture; the ratio has no unit");
  std::printf("goal: crop and encode within 1.2x libpng alone (median ratio %.3f): %s\n",
              median(ratios), met ? "met" : "NOT met");
  return 0;
}
