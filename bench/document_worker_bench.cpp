// Documents a minute through extraction workers (our program started once per document, as every
// parse does) against the same extraction in this process, on a mixed corpus: plain text,
// Markdown, CSV, JSON and page images read by OCR. Documents come one at a time with the program
// idle in between, as a user's parses do. The figures are the documents a minute of working time
// (the pauses left out) and the median time of one document; the difference is the cost of
// isolation.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "document_parser/extract_run.hpp"
#include "platform/backend.hpp"
#include "platform/testing/ocr_fixtures.hpp"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;
constexpr auto kPace = std::chrono::microseconds(200'000);

std::vector<fs::path> make_corpus(const fs::path& dir) {
  std::vector<fs::path> files;
  const auto write = [&](const std::string& name, const std::string& text) {
    files.push_back(dir / name);
    std::ofstream(files.back(), std::ios::binary) << text;
  };
  std::string prose;
  for (int i = 0; i < 200; ++i) prose += "Line " + std::to_string(i) + " of the quarterly notes.\n";
  for (int i = 0; i < 3; ++i) write("notes" + std::to_string(i) + ".txt", prose);
  write("readme.md", "# Project\n\n" + prose + "\n## Next\n\n- one\n- two\n");
  write("guide.md", "# Guide\n\n![diagram](data:image/png;base64,AA)\n\n" + prose);
  std::string csv = "name,amount,city\n";
  for (int i = 0; i < 300; ++i)
    csv += "item" + std::to_string(i) + "," + std::to_string(i * 3) + ",Porto\n";
  write("sales.csv", csv);
  std::string json = "{\"items\": [";
  for (int i = 0; i < 300; ++i)
    json += (i ? "," : "") + std::string("{\"id\": ") + std::to_string(i) + "}";
  write("data.json", json + "]}");
  for (int p = 0; p < 2; ++p) {
    auto png = platform::testing::render_text_png(
        {.lines = {"The committee approved the budget for the new warehouse.",
                   "Deliveries to the northern region resume next Monday."},
         .pixel_height = 28});
    files.push_back(dir / ("scan" + std::to_string(p) + ".png"));
    std::ofstream(files.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  return files;
}

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("tarvex_worker_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir / "work");
  const auto corpus = make_corpus(dir);
  const auto services = platform::make_services();
  document_parser::ExtractionContext context;
  context.library = services.document_extraction();
  context.processes = platform::make_system_processes();
  context.work_dir = dir / "work";
  context.worker_executable = TARVEX_EXECUTABLE;
  if (!context.library) {
    std::fprintf(stderr, "this build has no document extraction library\n");
    return 1;
  }
  std::printf(
      "%zu documents a run (3 text, 2 Markdown, CSV, JSON, 2 page images with OCR), "
      "%lld ms between documents; load %s\n",
      corpus.size(), static_cast<long long>(kPace.count() / 1000), bench::machine_load().c_str());
  bench::RunTable table;
  bool all_ok = true;
  for (int run = 0; run < kRuns; ++run) {
    for (const bool in_worker : {false, true}) {
      std::size_t i = 0;
      auto times = bench::time_calls(static_cast<int>(corpus.size()), kPace, [&] {
        const auto& path = corpus[i++];
        auto flag = std::make_shared<std::atomic<bool>>(false);
        const bool ocr = path.extension() == ".png";
        auto parsed = in_worker
                          ? document_parser::extract_document(context, "bench", path.string(), 0,
                                                              {100u << 20}, ocr, nullptr, flag)
                          : document_parser::extract_in_process(context, "bench", path.string(), 0,
                                                                {100u << 20}, ocr, nullptr);
        if (!parsed) {
          std::fprintf(stderr, "%s: %s\n", path.c_str(), parsed.error().text().c_str());
          all_ok = false;
        }
      });
      double total_us = 0;
      for (double t : times) total_us += t;
      const std::string where = in_worker ? "worker" : "in-process";
      table.add("documents a minute, " + where,
                60e6 * static_cast<double>(corpus.size()) / total_us);
      table.add("one document (ms), " + where, bench::quantile(times, 0.5) / 1000);
    }
  }
  table.print("documents a minute / ms");
  fs::remove_all(dir);
  return all_ok ? 0 : 1;
}
