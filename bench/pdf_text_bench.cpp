// Text extraction of the PDFs that Debian's documentation packages install, through the whole
// path of a call (file read, poppler's text per page, the page's images listed and sized, the
// run's configuration without OCR), beside the `pdftotext` command on the same files in the same
// run. One document at a time with the program idle before each, as documents arrive. Goal
// (median): ours within 1.2 x the command over the corpus.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "document_ocr/ocr_settings.hpp"
#include "document_parser/extraction_config.hpp"
#include "platform/document_extraction.hpp"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;
constexpr auto kPace = std::chrono::milliseconds(200);

bool run_pdftotext(const fs::path& pdf) {
  const std::string cmd = "pdftotext -enc UTF-8 '" + pdf.string() + "' /dev/null 2>/dev/null";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  if (std::system("pdftotext -v >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "the pdftotext command is missing (package poppler-utils)\n");
    return 1;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("tarvex_pdf_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<fs::path> corpus;
  std::uintmax_t bytes = 0;
  for (const char* name : {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
                           "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                           "/usr/share/doc/valgrind/valgrind_manual.pdf.gz",
                           "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz"}) {
    fs::path path = name;
    if (!fs::exists(path)) continue;
    if (path.extension() == ".gz") {
      const fs::path plain = dir / path.stem();
      const std::string cmd = "gzip -dc '" + path.string() + "' > '" + plain.string() + "'";
      if (std::system(cmd.c_str()) != 0) continue;
      path = plain;
    }
    corpus.push_back(path);
    bytes += fs::file_size(path);
  }
  if (corpus.size() < 3) {
    std::fprintf(stderr, "documentation PDFs missing (shared-mime-info, libtasn1-doc, valgrind)\n");
    return 1;
  }
  auto library = platform::make_document_extraction();
  const auto config = document_parser::build_extraction_config(false, true, {}, {});
  bool failed = false;
  std::uint64_t pages = 0;
  auto ours = [&](const fs::path& pdf) {
    auto answer = library->extract_file(pdf, config);
    if (!answer || answer->documents.empty() || answer->documents[0].content.size() < 1000) {
      failed = true;
      return;
    }
    pages = answer->documents[0].page_count.value_or(0);
  };
  std::uint64_t total_pages = 0;
  for (const auto& pdf : corpus) {
    ours(pdf);
    total_pages += pages;
  }
  std::printf("text of %zu documentation PDFs (%llu pages, %.1f MB), load %s\n", corpus.size(),
              static_cast<unsigned long long>(total_pages), static_cast<double>(bytes) / 1e6,
              bench::machine_load().c_str());
  bench::RunTable table;
  for (int run = 0; run < kRuns; ++run) {
    std::fprintf(stderr, "run %d of %d\n", run + 1, kRuns);
    double command_ms = 0, our_ms = 0;
    for (const auto& pdf : corpus) {
      bench::pause_before_call(kPace);
      auto t0 = bench::Clock::now();
      if (!run_pdftotext(pdf)) failed = true;
      command_ms += bench::elapsed_us(t0) / 1000;
      bench::pause_before_call(kPace);
      t0 = bench::Clock::now();
      ours(pdf);
      our_ms += bench::elapsed_us(t0) / 1000;
    }
    table.add("pdftotext, corpus one document at a time (ms)", command_ms);
    table.add("ours, corpus one document at a time (ms)", our_ms);
    table.add("ours / pdftotext", our_ms / command_ms, 1.2);
  }
  const bool met = table.print("ms or ratio");
  std::printf("load after: %s\n", bench::machine_load().c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (failed) {
    std::fprintf(stderr, "a document gave no text\n");
    return 1;
  }
  return met ? 0 : 2;
}
