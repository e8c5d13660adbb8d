// A source scan of a generated tree of 100,000 files beside `find` over the same tree in the same
// run: the reference is `find -printf` of each file's size and time, which reads what a scan
// reads (a bare `find -type f` reads no metadata and is shown only for scale). Warm by default;
// cold (the page cache dropped before each, when the system lets us) only when asked. The first
// scan into an empty index apart from the rescans, a whole save of the index apart, and the
// store's memory per indexed file.
//
//   bench_document_scan [files=100000] [runs=5] [folder=system temp] [cold]
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "document_storage/document_storage.hpp"
#include "document_tree.hpp"
#include "document_watcher/scan.hpp"
#include "framework/log.hpp"
#include "platform/dir_walk.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tarvex::bench::Clock;
using tarvex::bench::elapsed_us;

bool drop_caches() {
  ::sync();
  std::ofstream out("/proc/sys/vm/drop_caches");
  out << "3\n";
  out.flush();
  return out.good();
}

struct Timed {
  double wall_ms = 0;
  double cpu_ms = 0;  // user and system: what a busy machine's other work does not stretch
};

double cpu_ms(const rusage& r) {
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
         (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

Timed run_find(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) != 0) return {-1, -1};
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  return {elapsed_us(t0) / 1000.0, cpu_ms(usage)};
}

double run_find_ms(const std::vector<std::string>& args) {
  return run_find(args).wall_ms;
}

// Of this process, whose only thread runs the scan.
double own_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return cpu_ms(usage);
}

std::size_t heap_in_use() {
  return mallinfo2().uordblks;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const fs::path root = base / ("tarvex_scan_bench_" + std::to_string(::getpid()));
  const fs::path tree = root / "tree";
  const fs::path docs = root / "documents";
  fs::create_directories(docs);

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("document scan: %d files, %d runs, load %s\n", files, runs,
              tarvex::bench::machine_load().c_str());
  auto t0 = Clock::now();
  // Names and extensions as a user's documents folder mixes them (most admitted by the default
  // list, some not).
  tarvex::bench::generate_document_tree(
      tree, files, {"md", "txt", "pdf", "docx", "png", "json", "csv", "xlsx", "log", "jpg"});
  std::printf("generated the tree in %.1f s\n", elapsed_us(t0) / 1e6);

  auto time = tarvex::make_real_time();
  // As the program runs: a sink that keeps what its log level lets through (debug lines, one a
  // matched file, are made and dropped).
  std::size_t logged = 0;
  tarvex::framework::install_log_sink(
      &logged,
      [&logged](const tarvex::framework::LogRecord& r) {
        if (r.level <= tarvex::framework::LogLevel::Info) ++logged;
      },
      time);
  auto opened = tarvex::document_storage::DocumentStorage::open(docs, time);
  if (!opened) {
    std::fprintf(stderr, "store: %s\n", opened.error().c_str());
    return 1;
  }
  auto& store = **opened;
  tarvex::document_types::DocumentSource source;
  source.id = "source_bench";
  source.category_id = "bench";
  source.path = tree.string();
  source.include_extensions.assign(tarvex::document_watcher::kDefaultIncludeExtensions.begin(),
                                   tarvex::document_watcher::kDefaultIncludeExtensions.end());
  source.created_at = source.updated_at = store.now_text();
  if (!store.add_document_source(source)) return 1;

  const bool cold = argc > 4 && std::string(argv[4]) == "cold";
  const bool can_drop = cold && drop_caches();
  std::printf("cold runs: %s\n", !cold      ? "not asked for"
                                 : can_drop ? "the page cache is dropped before each"
                                            : "the page cache cannot be dropped here; skipped");

  tarvex::bench::RunTable table;
  std::size_t matched = 0;
  const std::vector<std::string> find_names = {"find", tree.string(), "-type", "f"};
  const std::vector<std::string> find_stats = {"find", tree.string(), "-type",
                                               "f",    "-printf",     "%s %T@\n"};
  // As the page's command runs it: the page asks for none of the scan's own list (limit 0) and
  // reads the statuses in pages afterwards.
  auto scan_ms = [&] {
    const auto start = Clock::now();
    auto scanned = tarvex::document_watcher::scan_source(store, source.id, /*keep=*/0);
    const double ms = elapsed_us(start) / 1000.0;
    if (!scanned) {
      std::fprintf(stderr, "scan: %s\n", scanned.error().c_str());
      std::exit(1);
    }
    matched = store.count_source_files(source.id);
    return ms;
  };
  // The first scan fills an empty index (every entry new, recorded and saved); every later one
  // is a rescan of the unchanged folder, as a user's click on "scan" mostly is.
  {
    const double find_stat = run_find_ms(find_stats);
    const double scan = scan_ms();
    std::printf(
        "first scan into an empty index: %.1f ms; find -printf size,mtime %.1f ms (%.2fx)\n", scan,
        find_stat, scan / find_stat);
  }
  for (int run = 0; run < runs; ++run) {
    // Paced: a scan is started by a user's click, never back to back.
    tarvex::bench::pause_before_call(std::chrono::milliseconds(500));
    if (can_drop) {
      drop_caches();
      table.add("cold find -type f (ms)", run_find_ms(find_names));
      drop_caches();
      table.add("cold find -printf size,mtime (ms)", run_find_ms(find_stats));
      drop_caches();
      const double scan = scan_ms();
      table.add("cold rescan (ms)", scan);
    }
    const double find_plain = run_find_ms(find_names);
    const Timed find_timed = run_find(find_stats);
    const double find_stat = find_timed.wall_ms;
    table.add("warm find -type f (ms)", find_plain);
    table.add("warm find -printf size,mtime (ms)", find_stat);
    // The platform's walk with one metadata read a file: what a scan cannot do without.
    const auto walk_start = Clock::now();
    std::size_t walked = 0;
    tarvex::platform::WalkVisitor count;
    count.entry = [&walked](const tarvex::platform::WalkEntry& e) {
      if (e.kind() == tarvex::platform::EntryKind::File && e.metadata()) ++walked;
      return tarvex::platform::WalkStep::Continue;
    };
    tarvex::platform::walk_directory(tree, 8, count);
    const double walk = elapsed_us(walk_start) / 1000.0;
    table.add("warm walk with metadata alone (ms)", walk);
    const double cpu_before = own_cpu_ms();
    const double scan = scan_ms();
    const double scan_cpu = own_cpu_ms() - cpu_before;
    table.add("warm rescan (ms)", scan);
    table.add("warm rescan CPU (ms)", scan_cpu);
    table.add("warm find -printf size,mtime CPU (ms)", find_timed.cpu_ms);
    table.add("warm rescan / find -printf size,mtime, CPU", scan_cpu / find_timed.cpu_ms);
    table.add("warm rescan / find -printf size,mtime", scan / find_stat, 1.5);
    table.add("warm rescan / walk with metadata alone", scan / walk);
    const auto save_start = Clock::now();
    if (!store.save_document_index()) return 1;
    table.add("saving the whole index, apart (ms)", elapsed_us(save_start) / 1000.0);
  }
  table.print("see each figure");
  std::printf("indexed %zu of %d files\n", matched, files);

  // The store's memory: the index read back from its file into a fresh store.
  const auto index_bytes = fs::file_size(docs / "document_index.json");
  const std::size_t before = heap_in_use();
  auto reread = tarvex::document_storage::DocumentStorage::open(docs, time);
  const std::size_t after = heap_in_use();
  if (!reread) return 1;
  std::printf(
      "store memory per indexed file: %.0f bytes (heap %zu -> %zu); index file %.0f bytes"
      " per file\n",
      double(after - before) / double(std::max<std::size_t>(matched, 1)), before, after,
      double(index_bytes) / double(std::max<std::size_t>(matched, 1)));

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
