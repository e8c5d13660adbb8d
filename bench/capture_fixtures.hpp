// What the capture benchmarks share: a 4K desktop of ordinary windows, and libpng alone encoding
// BGRA rows at its default settings (the channels swapped by libpng itself), the yardstick they
// hold the program's PNG encoding against.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "platform/sim/sim_world.hpp"

namespace tarvex::bench {

// A 3840 x 2160 monitor at 150 % with an editor, three windows (one topmost) and a taskbar.
inline constexpr const char* kUhdDesktopScene = R"({
    "monitors": [{"name": "UHD", "bounds": {"x": 0, "y": 0, "width": 3840, "height": 2160},
                  "work_area": {"x": 0, "y": 0, "width": 3840, "height": 2100},
                  "scale_factor": 1.5}],
    "apps": [
      {"kind": "editor", "title": "notes.txt", "bounds": {"x": 120, "y": 90, "width": 1800, "height": 1300}},
      {"kind": "window", "title": "Browser", "fill": "#f3f3f3", "bounds": {"x": 1500, "y": 300, "width": 2100, "height": 1600}},
      {"kind": "window", "title": "Terminal", "fill": "#0c0c0c", "bounds": {"x": 300, "y": 1200, "width": 1400, "height": 800}},
      {"kind": "window", "title": "Chat", "fill": "#5b5fc7", "topmost": true, "bounds": {"x": 2900, "y": 1500, "width": 800, "height": 500}}
    ]})";

// That desktop as a simulated world; null, with the reason on standard error, when it cannot be.
inline std::shared_ptr<platform::sim::SimWorld> uhd_desktop_world() {
  auto world = platform::sim::SimWorld::create(Json::parse(kUhdDesktopScene));
  if (!world) {
    std::fprintf(stderr, "scene: %s\n", world.error().c_str());
    return nullptr;
  }
  return *world;
}

namespace detail {
struct PngSink {
  std::vector<std::uint8_t> bytes;
};
inline void png_sink_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + length);
}
inline void png_sink_flush(png_structp) {}
}  // namespace detail

// The PNG's size in bytes; 0 when libpng failed.
inline std::size_t libpng_encode(std::span<const std::uint8_t> bgra, std::uint32_t w,
                                 std::uint32_t h) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  detail::PngSink sink;
  sink.bytes.reserve(bgra.size() / 8);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(png, &sink, detail::png_sink_write, detail::png_sink_flush);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  for (std::uint32_t y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(bgra.data() + std::size_t(y) * w * 4));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return sink.bytes.size();
}

}  // namespace tarvex::bench
