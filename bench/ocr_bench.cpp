// OCR of page images through the extraction library (file read, decoding, the medium chain's
// Tesseract stage), beside the `tesseract` command on the same images in the same run. Per page:
// one page at a time with the program idle between pages, as documents arrive; in total: every
// page at once, ours on one thread per core (one engine each), the command as one process per
// page run the same way; both with one OpenMP thread. And the same pages as one scanned PDF, whose
// pages the library reads side by side on the cores the process may use, in one call. Goals
// (medians): ours within 1.05 x the command per page, and ours in total (the threads, and the
// scanned PDF) under the command's one-after-another total.
#include <sys/wait.h>

#include <leptonica/allheaders.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.hpp"
#include "document_ocr/ocr_settings.hpp"
#include "document_parser/extraction_config.hpp"
#include "platform/document_extraction.hpp"
#include "platform/testing/ocr_fixtures.hpp"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;
constexpr int kPages = 6;
constexpr auto kPace = std::chrono::milliseconds(200);

const char* const kLines[] = {
    "The committee reviewed the quarterly report and approved the budget for the new",
    "warehouse. Deliveries to the northern region will resume next Monday, and every",
    "invoice issued after the first of the month carries the revised tax number. Staff",
    "who travel for the project should keep their receipts and file them within thirty",
    "days. The meeting closed with a short discussion of the training schedule, which",
    "starts in the second week of March and runs for six consecutive afternoons.",
};

std::vector<std::string> page_lines(int page) {
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) {
    lines.push_back(std::string(kLines[(i + page) % 6]) +
                    (i % 5 == 0 ? " Page " + std::to_string(page + 1) : ""));
  }
  return lines;
}

// One OpenMP thread, as our engines run: with its default team the command spin-waits on a
// busy machine (one page took over ten minutes at a load of 24 on 8 cores).
bool run_command(const fs::path& image) {
  const std::string cmd =
      "OMP_THREAD_LIMIT=1 tesseract '" + image.string() + "' stdout -l eng >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The page images as one scanned PDF at 300 dpi: a grey image filling each page, deflated.
bool write_scanned_pdf(const std::vector<fs::path>& images, const fs::path& path) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (const auto& image : images) {
    Pix* read = pixRead(image.c_str());
    if (!read) return false;
    Pix* grey = pixConvertTo8(read, 0);
    pixDestroy(&read);
    const int w = pixGetWidth(grey), h = pixGetHeight(grey);
    std::string raw(static_cast<std::size_t>(w) * h, '\0');
    for (int y = 0; y < h; ++y) {
      const l_uint32* line = pixGetData(grey) + static_cast<std::ptrdiff_t>(y) * pixGetWpl(grey);
      for (int x = 0; x < w; ++x)
        raw[static_cast<std::size_t>(y) * w + x] = static_cast<char>(GET_DATA_BYTE(line, x));
    }
    pixDestroy(&grey);
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
    packed.resize(size);
    const double pw = w * 72.0 / 300, ph = h * 72.0 / 300;
    const std::size_t page = objects.size() + 1, contents = page + 1, picture = page + 2;
    char box[128];
    std::snprintf(box, sizeof box, "[0 0 %.2f %.2f]", pw, ph);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Contents " +
                      std::to_string(contents) + " 0 R /Resources << /XObject << /Im0 " +
                      std::to_string(picture) + " 0 R >> >> >>");
    char draw[128];
    std::snprintf(draw, sizeof draw, "q %.2f 0 0 %.2f 0 0 cm /Im0 Do Q", pw, ph);
    objects.push_back("<< /Length " + std::to_string(std::strlen(draw)) + " >>\nstream\n" + draw +
                      "\nendstream");
    objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) +
                      " /Height " + std::to_string(h) +
                      " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                      std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream");
    kids += std::to_string(page) + " 0 R ";
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(images.size()) + " >>";
  const std::string out = platform::testing::pdf_of(objects);
  std::ofstream(path, std::ios::binary) << out;
  return true;
}

}  // namespace

int main() {
  if (std::system("tesseract --version >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "the tesseract command is missing (package tesseract-ocr)\n");
    return 1;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("tarvex_ocr_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<fs::path> pages;
  for (int p = 0; p < kPages; ++p) {
    auto png = platform::testing::render_text_png(
        {.lines = page_lines(p), .pixel_height = 28, .rotate_degrees = p % 3 == 2 ? 1.5 : 0});
    if (png.empty()) {
      std::fprintf(stderr, "the DejaVu font is missing (package fonts-dejavu-core)\n");
      return 1;
    }
    pages.push_back(dir / ("page" + std::to_string(p) + ".png"));
    std::ofstream(pages.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  auto library = platform::make_document_extraction();
  const auto chain =
      document_ocr::ocr_backend_chain(document_ocr::OcrQuality::Medium, library->ocr_registry());
  const std::vector<std::string> languages{"eng"};
  const auto config = document_parser::build_extraction_config(true, false, chain, languages);
  std::atomic<bool> failed{false};
  auto ours = [&](const fs::path& page) {
    auto answer = library->extract_file(page, config);
    if (!answer || answer->documents.empty() || answer->documents[0].content.size() < 100) {
      failed = true;
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  auto all_at_once = [&](auto&& one) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min<unsigned>(cores, kPages); ++t) {
      threads.emplace_back([&] {
        for (std::size_t i; (i = next++) < pages.size();) one(pages[i]);
      });
    }
    for (auto& t : threads) t.join();
  };

  const fs::path scan = dir / "scan.pdf";
  if (!write_scanned_pdf(pages, scan)) {
    std::fprintf(stderr, "the page images could not be packed into a PDF\n");
    return 1;
  }
  const auto scan_config = document_parser::build_extraction_config(true, true, chain, languages);
  auto scanned = [&] {
    auto answer = library->extract_file(scan, scan_config);
    if (!answer || answer->documents.empty() || !answer->documents[0].pages ||
        answer->documents[0].pages->size() != pages.size() ||
        answer->documents[0].content.size() < 100 * pages.size()) {
      failed = true;
    }
  };

  // Each thread's engine loads its models once; a first pass keeps that out of the figures.
  all_at_once(ours);
  scanned();
  std::printf("OCR of %d page images (%s), %u cores, load %s\n", kPages, "28 px text, 30 lines",
              cores, bench::machine_load().c_str());
  bench::RunTable table;
  for (int run = 0; run < kRuns; ++run) {
    std::fprintf(stderr, "run %d of %d\n", run + 1, kRuns);
    std::vector<double> command_ms, our_ms;
    for (const auto& page : pages) {
      bench::pause_before_call(kPace);
      auto t0 = bench::Clock::now();
      if (!run_command(page)) failed = true;
      command_ms.push_back(bench::elapsed_us(t0) / 1000);
      bench::pause_before_call(kPace);
      t0 = bench::Clock::now();
      ours(page);
      our_ms.push_back(bench::elapsed_us(t0) / 1000);
    }
    double command_sum = 0, our_sum = 0;
    for (double v : command_ms) command_sum += v;
    for (double v : our_ms) our_sum += v;
    const double command_page = bench::quantile(command_ms, 0.5);
    const double our_page = bench::quantile(our_ms, 0.5);
    table.add("tesseract command, per page (ms)", command_page);
    table.add("ours, per page (ms)", our_page);
    table.add("ours / command, per page", our_page / command_page, 1.05);
    table.add("tesseract command, all pages one by one (ms)", command_sum);
    table.add("ours, all pages one by one (ms)", our_sum);

    bench::pause_before_call(kPace);
    auto t0 = bench::Clock::now();
    all_at_once([&](const fs::path& page) {
      if (!run_command(page)) failed = true;
    });
    const double command_parallel = bench::elapsed_us(t0) / 1000;
    bench::pause_before_call(kPace);
    t0 = bench::Clock::now();
    all_at_once(ours);
    const double our_parallel = bench::elapsed_us(t0) / 1000;
    table.add("tesseract command, a process per core (ms)", command_parallel);
    table.add("ours, a thread per core (ms)", our_parallel);
    table.add("ours per core / command one by one", our_parallel / command_sum, 1.0);
    table.add("ours per core / command per core", our_parallel / command_parallel);
    bench::pause_before_call(kPace);
    t0 = bench::Clock::now();
    scanned();
    const double scan_ms = bench::elapsed_us(t0) / 1000;
    table.add("ours, the pages as one scanned PDF (ms)", scan_ms);
    table.add("scanned PDF / command one by one", scan_ms / command_sum, 1.0);
    table.add("scanned PDF / command per core", scan_ms / command_parallel);
  }
  const bool met = table.print("ms or ratio");
  fs::remove_all(dir);
  if (failed) {
    std::fprintf(stderr, "a page gave no text\n");
    return 1;
  }
  return met ? 0 : 2;
}
