// A region capture per capture, paced as a user's captures come: freezing a 3840 x 2160 screen and
// serving the frozen frame as BMP over the scheme, then cropping a 1920 x 1080 region out of it to
// a PNG data URL, beside libpng encoding the same region's pixels alone (its default settings,
// which the encoder uses too), and the crop put on the clipboard. Goal: the crop and encoding
// within 1.2 x libpng alone (medians of the runs).
//
// Then the frozen frame as the overlay page gets it: its request through the loopback host to a
// client that reads the 33 MB body into memory it reuses, beside a copy of the frame into reused
// memory and beside the same bytes sent over a bare loopback socket (the kernel's own two copies,
// which no server can go below). Goal: the scheme's answer within 2 x the copy.
#include <utility>  // Boost 1.74's asio needs std::exchange declared first

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench_stats.hpp"
#include "capture_fixtures.hpp"
#include "framework/app.hpp"
#include "framework/loopback_host.hpp"
#include "platform/sim/sim_world.hpp"
#include "platform_clipboard/clipboard_image.hpp"
#include "region_capture/freeze_frame.hpp"
#include "region_capture/region_capture.hpp"
#include "window_manager/capture.hpp"

using namespace tarvex;
using bench::Clock;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr int kRuns = 5;
constexpr int kCapturesPerRun = 5;
constexpr int kRequestsPerRun = 5;
constexpr auto kPace = std::chrono::milliseconds(150);
constexpr std::uint32_t kWidth = 3840, kHeight = 2160;
constexpr std::size_t kBmpBytes =
    region_capture::kBmpHeaderSize + std::size_t(kWidth) * kHeight * 4;
constexpr std::uint32_t kCropX = 960, kCropY = 540, kCropW = 1920, kCropH = 1080;

double ms_since(Clock::time_point since) {
  return bench::elapsed_us(since) / 1000.0;
}

std::size_t shared_size(const framework::SchemeResponse& r) {
  return r.shared ? r.shared->bytes.size() : 0;
}

// A keep-alive client that reads each answer's body into the same buffer, as a page's image
// decoder reads into memory of its own; touched once first, so no run pays its page faults.
class Reader {
 public:
  explicit Reader(std::uint16_t port) : socket_(io_), body_(kBmpBytes + 1) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    socket_.set_option(tcp::no_delay(true));
    std::memset(body_.data(), 1, body_.size());
  }

  // Sends `request`, reads the head, then the body whole. The body's size; 0 on a fault.
  std::size_t get(const std::string& request) {
    asio::write(socket_, asio::buffer(request));
    boost::system::error_code ec;
    const std::size_t head_end =
        asio::read_until(socket_, asio::dynamic_buffer(head_), "\r\n\r\n", ec);
    if (ec) return 0;
    const std::string head = head_.substr(0, head_end);
    if (head.rfind("HTTP/1.1 200", 0) != 0) return 0;
    const auto at = head.find("Content-Length: ");
    if (at == std::string::npos) return 0;
    const std::size_t length = std::stoull(head.substr(at + 16));
    if (length > body_.size()) return 0;
    const std::size_t early = std::min(length, head_.size() - head_end);
    std::memcpy(body_.data(), head_.data() + head_end, early);
    head_.erase(0, head_end + early);
    asio::read(socket_, asio::buffer(body_.data() + early, length - early), ec);
    return ec ? 0 : length;
  }

  // The bytes of a bare stream of `size` bytes, as they come.
  std::size_t read_raw(std::size_t size) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer("go", 2));
    asio::read(socket_, asio::buffer(body_.data(), size), ec);
    return ec ? 0 : size;
  }

  const std::uint8_t* body() const { return body_.data(); }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::string head_;
  window_manager::PixelBytes body_;
};

// The same bytes over a bare loopback socket: each "go" is answered with the whole frame, written
// straight from where it lies. What the kernel's copies cost, with no server in between.
class BareSender {
 public:
  explicit BareSender(std::span<const std::uint8_t> bytes)
      : bytes_(bytes), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      tcp::socket peer = acceptor_.accept(ec);
      if (ec) return;
      char go[2];
      while (!ec) {
        asio::read(peer, asio::buffer(go), ec);
        if (!ec) asio::write(peer, asio::buffer(bytes_.data(), bytes_.size()), ec);
      }
    });
  }
  ~BareSender() { thread_.join(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  std::span<const std::uint8_t> bytes_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

int capture_runs(platform::sim::SimWorld& world) {
  auto& raster = *world.raster();
  auto desktop = world.desktop();
  auto clipboard = world.clipboard();
  region_capture::RegionCaptureState state;
  bench::RunTable table;

  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> freeze, crop, alone, board;
    for (int n = 0; n < kCapturesPerRun; ++n) {
      // Something moves between captures, so each frame is composed afresh, as on a live screen.
      (void)desktop->user_move(*world.first_editor(), platform::Point{120 + n * 7, 90 + run * 5});
      desktop->compose();
      std::this_thread::sleep_for(kPace);

      // Freeze: the grab of the whole screen and the frame stored.
      auto t0 = Clock::now();
      auto grab = window_manager::grab_screen_rect(raster, 0, 0, kWidth, kHeight);
      if (!grab) {
        std::fprintf(stderr, "grab: %s\n", grab.error().c_str());
        return 1;
      }
      const std::string url =
          state.store_frame(std::move(*grab), region_capture::RegionCapturePurpose::Clipboard);
      freeze.push_back(ms_since(t0));

      // The scheme's answer to the overlay page's request for the BMP (timed below, through
      // the host too).
      framework::SchemeRequest request;
      request.path = url.substr(std::string("tarvex-freeze://localhost").size());
      request.uri = url;
      auto bmp = state.serve(request);
      if (bmp.status != 200 || bmp.body.size() + shared_size(bmp) != kBmpBytes) {
        std::fprintf(stderr, "serve: status %d\n", bmp.status);
        return 1;
      }
      bmp = {};

      // The completion: the frame taken out, the region cropped and encoded.
      std::this_thread::sleep_for(kPace);
      auto frame = state.take_frame();
      const auto& pixels = *frame->pixels;
      t0 = Clock::now();
      auto cropped = region_capture::crop_freeze_frame(pixels, frame->width, frame->height, kCropX,
                                                       kCropY, kCropW, kCropH);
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
                    pixels.data() + (std::size_t(kCropY + r) * frame->width + kCropX) * 4,
                    std::size_t(kCropW) * 4);
      }
      frame.reset();
      std::this_thread::sleep_for(kPace);
      t0 = Clock::now();
      if (bench::libpng_encode(region, kCropW, kCropH) == 0) return 1;
      alone.push_back(ms_since(t0));
    }
    table.add("freeze 3840x2160 (grab + store)", bench::median(freeze));
    table.add("crop 1920x1080 to PNG data URL", bench::median(crop));
    table.add("libpng encode alone, same pixels", bench::median(alone));
    table.add("PNG onto the clipboard", bench::median(board));
    table.add("crop+encode / libpng alone", bench::median(crop) / bench::median(alone), 1.2);
  }
  std::printf("region capture per capture, %d runs x %d captures, %lld ms apart (load %s)\n", kRuns,
              kCapturesPerRun, static_cast<long long>(kPace.count()),
              bench::machine_load().c_str());
  const bool met = table.print("ms per capture; the ratio has no unit");
  std::printf("goal: crop and encode within 1.2x libpng alone (median ratio %.3f): %s\n\n",
              table.median_of("crop+encode / libpng alone"), met ? "met" : "NOT met");
  return 0;
}

int serve_runs(platform::sim::SimWorld& world) {
  framework::Context context;
  context.identifier = "com.tarvex.bench";
  framework::AppBuilder builder;
  region_capture::register_region_capture(builder);
  auto built = builder.build(std::move(context));
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    return 1;
  }
  framework::App app = std::move(*built);
  app.start_in_background();
  auto host = framework::LoopbackHost::start(app.handle());
  if (!host) {
    std::fprintf(stderr, "loopback host: %s\n", host.error().c_str());
    return 1;
  }
  auto& state = region_capture::region_state(app.handle());
  auto grab = window_manager::grab_screen_rect(*world.raster(), 0, 0, kWidth, kHeight);
  if (!grab) return 1;
  const window_manager::PixelBytes pixels = grab->pixels;  // the same bytes, for the references
  const std::string url =
      state.store_frame(std::move(*grab), region_capture::RegionCapturePurpose::Clipboard);
  const std::string request = "GET /t/" + (*host)->token() + "/scheme/tarvex-freeze/" +
                              url.substr(url.rfind('/') + 1) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string((*host)->port()) +
                              "\r\nSec-Fetch-Site: same-origin\r\n\r\n";
  framework::SchemeRequest direct;
  direct.path = url.substr(std::string("tarvex-freeze://localhost").size());
  direct.uri = url;

  Reader reader((*host)->port());
  BareSender bare_sender(pixels);
  Reader bare(bare_sender.port());
  window_manager::PixelBytes copy(pixels.size());
  std::memset(copy.data(), 2, copy.size());

  bench::RunTable table;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> copied, through_host, through_bare, answered;
    for (int n = 0; n < kRequestsPerRun; ++n) {
      std::this_thread::sleep_for(kPace);
      auto t0 = Clock::now();
      std::memcpy(copy.data(), pixels.data(), pixels.size());
      copied.push_back(bench::elapsed_us(t0));

      std::this_thread::sleep_for(kPace);
      t0 = Clock::now();
      const std::size_t got = reader.get(request);
      through_host.push_back(bench::elapsed_us(t0));
      if (got != kBmpBytes || reader.body()[0] != 'B' ||
          std::memcmp(reader.body() + region_capture::kBmpHeaderSize, copy.data(), 4096) != 0) {
        std::fprintf(stderr, "the BMP through the host: %zu bytes\n", got);
        return 1;
      }

      std::this_thread::sleep_for(kPace);
      t0 = Clock::now();
      auto answer = app.handle().handle_scheme(region_capture::kFreezeScheme, direct);
      answered.push_back(bench::elapsed_us(t0));
      if (answer.status != 200 || answer.body.size() + shared_size(answer) != kBmpBytes) return 1;
      answer = {};

      std::this_thread::sleep_for(kPace);
      t0 = Clock::now();
      if (bare.read_raw(pixels.size()) != pixels.size()) return 1;
      through_bare.push_back(bench::elapsed_us(t0));
    }
    table.add("copy of the frame into reused memory", bench::median(copied));
    table.add("the scheme's answer (handler, no socket)", bench::median(answered));
    table.add("  answer / copy", bench::median(answered) / bench::median(copied), 2.0);
    table.add("request through the loopback host, whole", bench::median(through_host));
    table.add("  through the host / copy", bench::median(through_host) / bench::median(copied));
    table.add("same bytes over a bare loopback socket", bench::median(through_bare));
    table.add("  through the host / bare socket",
              bench::median(through_host) / bench::median(through_bare));
  }
  std::printf("the frozen 3840x2160 frame served, %d runs x %d requests, %lld ms apart (load %s)\n",
              kRuns, kRequestsPerRun, static_cast<long long>(kPace.count()),
              bench::machine_load().c_str());
  const bool met = table.print("us per request, medians of each run; ratios have no unit");
  std::printf("goal: the scheme's answer within 2x the copy (median ratio %.4f): %s\n",
              table.median_of("  answer / copy"), met ? "met" : "NOT met");
  (*host)->stop();
  app.stop(0);
  return 0;
}

}  // namespace

int main() {
  auto world = bench::uhd_desktop_world();
  if (!world) return 1;
  if (int failed = capture_runs(*world)) return failed;
  return serve_runs(*world);
}
