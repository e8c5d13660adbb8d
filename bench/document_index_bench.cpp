// The document index at 1,000, 10,000 and 100,000 files: the store read back at start, what one
// file's status change and one look-up by id or path cost at each size (beside a bare append of a
// record of the same size to a file, the floor of a change that must survive a kill), and indexing
// a whole folder as a user's ingest does it: the scan, then every file marked ingested one by one.
// The process's peak resident memory during the scan is shown per file, and what it holds once the
// scan is over.
//
//   bench_document_index [sizes=1000,10000,100000] [runs=3] [folder=system temp]
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "document_storage/document_storage.hpp"
#include "document_tree.hpp"
#include "document_watcher/scan.hpp"
#include "framework/log.hpp"

namespace {

namespace fs = std::filesystem;
using tarvex::bench::Clock;
using tarvex::bench::elapsed_us;
using tarvex::document_types::FileStatus;

// VmRSS or VmHWM of this process, in KiB.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
  }
  return -1;
}
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10000, 100000};
  if (argc > 1) {
    sizes.clear();
    std::stringstream list(argv[1]);
    for (std::string one; std::getline(list, one, ',');) sizes.push_back(std::atoi(one.c_str()));
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const fs::path root = base / ("tarvex_index_bench_" + std::to_string(::getpid()));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("document index: sizes");
  for (int n : sizes) std::printf(" %d", n);
  std::printf(", %d runs, load %s\n", runs, tarvex::bench::machine_load().c_str());

  auto time = tarvex::make_real_time();
  tarvex::framework::install_log_sink(
      &runs, [](const tarvex::framework::LogRecord&) {}, time);
  tarvex::bench::RunTable table;
  std::mt19937 rng(7);
  for (const int n : sizes) {
    const fs::path tree = root / ("tree" + std::to_string(n));
    auto t0 = Clock::now();
    tarvex::bench::generate_document_tree(tree, n,
                                          {"md", "txt", "pdf", "docx", "json", "csv", "xlsx"});
    std::printf("%d files generated in %.1f s\n", n, elapsed_us(t0) / 1e6);
    const std::string at = " @" + std::to_string(n);
    for (int run = 0; run < runs; ++run) {
      const fs::path docs = root / ("documents" + std::to_string(n) + "_" + std::to_string(run));
      fs::create_directories(docs);
      auto opened = tarvex::document_storage::DocumentStorage::open(docs, time);
      if (!opened) return 1;
      auto& store = **opened;
      tarvex::document_types::DocumentSource source;
      source.id = "source_bench";
      source.category_id = "bench";
      source.path = tree.string();
      source.created_at = source.updated_at = store.now_text();
      if (!store.add_document_source(source)) return 1;

      // Indexing the folder: the scan (the page asks for none of its list), then each file marked.
      const long rss_before = status_kib("VmRSS:");
      const std::size_t heap_before = ::mallinfo2().uordblks;
      reset_peak();
      const auto scan_start = Clock::now();
      auto scanned = tarvex::document_watcher::scan_source(store, source.id, 0);
      const double scan_s = elapsed_us(scan_start) / 1e6;
      if (!scanned) {
        std::fprintf(stderr, "scan: %s\n", scanned.error().c_str());
        return 1;
      }
      const long peak = status_kib("VmHWM:");
      const long rss_after = status_kib("VmRSS:");
      const std::size_t heap_after = ::mallinfo2().uordblks;
      const auto files = store.list_source_files(source.id);
      std::error_code ec_size;
      const auto mark_start = Clock::now();
      for (const auto& f : files)
        if (!store.set_file_status(f.id, FileStatus::Cached, std::nullopt)) return 1;
      const double mark_s = elapsed_us(mark_start) / 1e6;
      table.add("index the folder: scan + mark each (s)" + at, scan_s + mark_s);
      table.add("  of which the scan (s)" + at, scan_s);
      table.add("scan's peak above the start, bytes a file" + at,
                1024.0 * double(peak - rss_before) / double(n));
      table.add("held after the scan, bytes a file" + at,
                1024.0 * double(rss_after - rss_before) / double(n));
      // What the index itself keeps in memory, beside what its file takes on disk.
      table.add("the index in memory, bytes a file" + at,
                (double(heap_after) - double(heap_before)) / double(n));

      // One call at a time with a pause before it, as a page's calls come.
      std::uniform_int_distribution<std::size_t> pick(0, files.size() - 1);
      auto status = tarvex::bench::time_calls(300, std::chrono::microseconds(500), [&] {
        (void)store.set_file_status(files[pick(rng)].id, FileStatus::Pending, "h");
      });
      auto by_id = tarvex::bench::time_calls(300, std::chrono::microseconds(200), [&] {
        (void)store.get_indexed_file(files[pick(rng)].id);
      });
      auto by_path = tarvex::bench::time_calls(300, std::chrono::microseconds(200), [&] {
        (void)store.files_with_path(files[pick(rng)].path);
      });
      // A page of 100 files as the source's page asks for it, at the start, the middle and the end.
      const auto page_at = [&](std::size_t offset) {
        return tarvex::bench::time_calls(100, std::chrono::microseconds(500), [&] {
          (void)store.list_source_files_page(source.id, offset, 100);
        });
      };
      auto first_page = page_at(0);
      auto middle_page = page_at(files.size() / 2);
      auto last_page = page_at(files.size() > 100 ? files.size() - 100 : 0);
      // The floor: one record of the same size appended to a file, as the journal does.
      const std::string record = tarvex::document_types::to_compact_json(files.front()) + "\n";
      const fs::path floor_file = docs / "floor";
      auto floor = tarvex::bench::time_calls(300, std::chrono::microseconds(500), [&] {
        const int fd = ::open(floor_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        (void)!::write(fd, record.data(), record.size());
        ::close(fd);
      });
      table.add("status change, median (us)" + at, tarvex::bench::quantile(status, 0.5));
      table.add("status change, p99 (us)" + at, tarvex::bench::quantile(status, 0.99));
      table.add("  reference: bare append of one record (us)" + at,
                tarvex::bench::quantile(floor, 0.5));
      table.add("look-up by id (us)" + at, tarvex::bench::quantile(by_id, 0.5));
      table.add("look-up by path (us)" + at, tarvex::bench::quantile(by_path, 0.5));
      // What the next start reads before set-up installs the store (and commands are held): the
      // index as this run saved it, its files all still there.
      if (!store.save_document_index()) return 1;
      const auto reopen_start = Clock::now();
      auto reopened = tarvex::document_storage::DocumentStorage::open(docs, time);
      if (!reopened) return 1;
      table.add("the store read back at start (ms)" + at, elapsed_us(reopen_start) / 1e3);
      table.add("a page of 100 files at the start (us)" + at,
                tarvex::bench::quantile(first_page, 0.5));
      table.add("a page of 100 files in the middle (us)" + at,
                tarvex::bench::quantile(middle_page, 0.5));
      table.add("a page of 100 files at the end (us)" + at,
                tarvex::bench::quantile(last_page, 0.5));
      table.add("index file, bytes a file" + at,
                double(fs::file_size(docs / "document_index.json", ec_size)) / double(n));
      std::error_code ec;
      fs::remove_all(docs, ec);
    }
    std::error_code ec;
    fs::remove_all(tree, ec);
  }
  table.print("see each figure");
  if (sizes.size() > 1) {
    const std::string small = " @" + std::to_string(sizes.front());
    const std::string large = " @" + std::to_string(sizes.back());
    for (const char* figure : {"status change, median (us)", "look-up by id (us)",
                               "look-up by path (us)", "a page of 100 files in the middle (us)"}) {
      const double ratio = table.median_of(figure + large) / table.median_of(figure + small);
      std::printf("%s, largest / smallest: %.2f (goal < 2: %s)\n", figure, ratio,
                  ratio < 2 ? "met" : "MISSED");
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
