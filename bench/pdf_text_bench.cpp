// Text of PDFs as a user's parse reads them: the worker road as a whole process (our program
// started as an extraction worker on a request, its result written), beside the `pdftotext`
// process on the same file, run by run; and the library's call alone. The corpus: manual pages
// typeset to PDF by groff, as the held-out documents were, and the PDFs Debian's documentation
// packages install. One document at a time with the machine idle before each, as documents
// arrive. Goal (median): the worker within 1.3 x the command over the corpus.
//   bench_pdf_text [program]: the worker road of another build of the program (an earlier one, to
//   set beside this one in the same sitting); by default the program built with this bench.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "document_parser/extraction_config.hpp"
#include "document_parser/extraction_worker.hpp"
#include "platform/document_extraction.hpp"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;
constexpr auto kPace = std::chrono::milliseconds(200);

// The program and its arguments, standard streams to the null device; whether it exited 0.
bool run_process(const std::vector<std::string>& argv) {
  std::fflush(stdout);  // else the child writes the bench's unwritten lines once more
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<fs::path> corpus_in(const fs::path& dir, std::uintmax_t& bytes,
                                std::size_t& man_pages) {
  std::vector<fs::path> corpus;
  for (const char* page :
       {"tar", "ls", "grep", "find", "bash", "cp", "sort", "ssh", "sed", "gzip"}) {
    const fs::path man = fs::path("/usr/share/man/man1") / (std::string(page) + ".1.gz");
    if (!fs::exists(man)) continue;
    const fs::path pdf = dir / (std::string(page) + ".pdf");
    const std::string cmd =
        "zcat '" + man.string() + "' | groff -man -Tpdf > '" + pdf.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) == 0 && fs::file_size(pdf) > 0) corpus.push_back(pdf);
  }
  man_pages = corpus.size();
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
  }
  for (const auto& pdf : corpus) bytes += fs::file_size(pdf);
  return corpus;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : TARVEX_EXECUTABLE;
  if (std::system("pdftotext -v >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "the pdftotext command is missing (package poppler-utils)\n");
    return 1;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("tarvex_pdf_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::uintmax_t bytes = 0;
  std::size_t man_pages = 0;
  const auto corpus = corpus_in(dir, bytes, man_pages);
  if (man_pages < 5) {
    std::fprintf(stderr, "manual pages could not be typeset (package groff)\n");
    return 1;
  }
  auto library = platform::make_document_extraction();
  const auto config = document_parser::build_extraction_config(false, true, {}, {});
  bool failed = false;
  std::uint64_t total_pages = 0;
  for (const auto& pdf : corpus) {
    auto answer = library->extract_file(pdf, config);
    if (!answer || answer->documents.empty())
      failed = true;
    else
      total_pages += answer->documents[0].page_count.value_or(0);
  }
  std::printf("text of %zu PDFs (%zu manual pages by groff, %llu pages, %.1f MB), load %s\n",
              corpus.size(), man_pages, static_cast<unsigned long long>(total_pages),
              static_cast<double>(bytes) / 1e6, bench::machine_load().c_str());
  std::printf("worker: %s\n", program.c_str());

  const fs::path request = dir / "tarvex-extract-bench.request.json";
  const fs::path result = dir / "tarvex-extract-bench.result.json";
  auto worker = [&](const fs::path& pdf) {
    std::ofstream(request) << document_parser::to_compact_json({.file_id = "bench",
                                                                .file_path = pdf.string(),
                                                                .mtime = 0,
                                                                .max_file_size_bytes = 100u << 20,
                                                                .allow_ocr = false,
                                                                .ocr_quality = "medium",
                                                                .ocr_locale = "en",
                                                                .ocr_root = std::nullopt,
                                                                .memory_limit_bytes = 2ull << 30});
    const bool ok = run_process(
        {program, "--tarvex-document-extraction-worker", request.string(), result.string()});
    std::ifstream in(result);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (!ok || text.find("\"Ok\"") == std::string::npos) failed = true;
    document_parser::remove_worker_files(request, result);
  };

  bench::RunTable table;
  for (int run = 0; run < kRuns; ++run) {
    std::fprintf(stderr, "run %d of %d\n", run + 1, kRuns);
    double command_ms = 0, worker_ms = 0, library_ms = 0;
    for (const auto& pdf : corpus) {
      bench::pause_before_call(kPace);
      auto t0 = bench::Clock::now();
      if (!run_process({"pdftotext", "-enc", "UTF-8", pdf.string(), (dir / "out.txt").string()}))
        failed = true;
      command_ms += bench::elapsed_us(t0) / 1000;
      bench::pause_before_call(kPace);
      t0 = bench::Clock::now();
      worker(pdf);
      worker_ms += bench::elapsed_us(t0) / 1000;
      bench::pause_before_call(kPace);
      t0 = bench::Clock::now();
      if (!library->extract_file(pdf, config)) failed = true;
      library_ms += bench::elapsed_us(t0) / 1000;
    }
    std::printf("run %d: pdftotext %.1f ms, worker %.1f ms (%.2f x), library call %.1f ms\n",
                run + 1, command_ms, worker_ms, worker_ms / command_ms, library_ms);
    table.add("pdftotext process, corpus one document at a time (ms)", command_ms);
    table.add("worker process, corpus one document at a time (ms)", worker_ms);
    table.add("library call alone, corpus one document at a time (ms)", library_ms);
    table.add("worker / pdftotext", worker_ms / command_ms, 1.3);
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
