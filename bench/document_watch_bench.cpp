// From a file written in a watched source to the program's announcement "document-file-changed"
// (a listener of the application's, before any page: the road on to a page in the browser is
// document_watch_page_bench.mjs), beside a bare inotify loop (inotify_add_watch and read) on the
// same folder in the same run; then 10,000 files changed at once, all of which must reach the
// page's record, with the watcher's memory.
//
//   bench_document_watch [samples=200] [runs=5]
#include <malloc.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "bench_stats.hpp"
#include "document_storage/document_storage.hpp"
#include "document_watcher/document_watcher.hpp"
#include "framework/app.hpp"
#include "framework/page_host.hpp"
#include "platform/backend.hpp"
#include "platform/testing/test_folders.hpp"

namespace {

namespace fs = std::filesystem;
using tarvex::bench::Clock;

// The bare loop: when it last saw each name, read on its own thread.
class BareInotify {
 public:
  // The watch is in place before the thread starts, so a change made in between waits in the
  // kernel's queue for the first read. An inotify watch covers one folder and not its subfolders:
  // files written later under "burst" never reach this loop.
  explicit BareInotify(const fs::path& folder) {
    fd_ = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MODIFY | IN_DELETE);
    thread_ = std::thread([this] {
      // Aligned for inotify_event because the loop below reads the events in place through a cast
      // pointer.
      alignas(inotify_event) char buf[64 * 1024];
      while (!stop_) {
        // Blocks until there is at least one event, then returns as many whole events as fit, so
        // the walk below never meets half of one.
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return;
        // One stamp for the whole batch, taken before parsing and locking so that neither adds to
        // the measured delay.
        const auto now = Clock::now();
        for (char* p = buf; p < buf + n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(p);
          // An event is a fixed header followed by len bytes of padded name; stepping by the
          // header alone would land inside the name. An event about the folder itself has len 0
          // and is passed over.
          p += sizeof(inotify_event) + ev->len;
          if (ev->len) {
            std::lock_guard lock(mu_);
            seen_[ev->name] = now;
          }
        }
      }
    });
  }
  // Only closes the descriptor, so join() must have run first: destroying a std::thread that is
  // still joinable ends the program.
  ~BareInotify() { ::close(fd_); }
  // A last change wakes the read, which then sees the stop.
  void join(const fs::path& folder) {
    // Set before the file is written. The other way round, the thread could handle that event,
    // still find stop_ false and block in read with no further change to wake it.
    stop_ = true;
    std::ofstream(folder / "bare-stop") << 1;
    thread_.join();
  }
  // Empty until the loop has read an event for this name, which lets the caller poll it.
  std::optional<Clock::time_point> seen(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = seen_.find(name);
    return it == seen_.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Clock::time_point> seen_;
};

}  // namespace

// Exits with 1 when the setup fails, 2 when part of the burst was not announced in time, and 0
// otherwise; the latencies are only printed and do not affect the result.
int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("document watcher: %d samples x %d runs, load %s\n", samples, runs,
              tarvex::bench::machine_load().c_str());

  tarvex::platform::testing::TestFolders folders("tarvex_watch_bench");
  const fs::path docs = folders.folder("docs");
  tarvex::framework::Context context;
  context.identifier = "com.tarvex.app";
  tarvex::framework::WindowConfig window;
  window.spec.label = "main";
  window.spec.visible = false;
  context.windows.push_back(window);
  tarvex::framework::AppBuilder builder;
  builder.platform(tarvex::platform::make_services(folders.env()));
  auto built = builder.build(std::move(context));
  if (!built) return 1;
  auto app = std::make_unique<tarvex::framework::App>(std::move(*built));
  app->start_in_background();
  auto page = tarvex::framework::TestPage::attach(app->handle(), "main");
  page->listen("document-file-changed");
  if (!tarvex::document_storage::initialize_document_storage(app->handle())) return 1;
  auto* store = tarvex::document_storage::document_storage(app->handle());
  tarvex::document_types::DocumentSource source;
  source.id = "source_bench";
  source.category_id = "bench";
  source.path = docs.string();
  // The samples and the burst files end in ".md" to match this; "bare-stop", written at the end,
  // does not.
  source.include_extensions = {"md"};
  source.created_at = source.updated_at = store->now_text();
  if (!store->add_document_source(source)) return 1;
  if (!tarvex::document_watcher::init_document_watcher(app->handle())) return 1;

  BareInotify bare(docs);
  tarvex::bench::RunTable table;
  // When each announcement reaches a listener of the application's, stamped as it arrives (the
  // page's own record is read only for the burst below).
  std::mutex heard_mu;
  // Keyed by full path, while the bare loop keys by file name alone. The listener below holds this
  // map and its mutex by reference, so the app is stopped before main returns and they go away.
  std::map<std::string, Clock::time_point> heard;
  app->handle().events().listen("document-file-changed", [&](const auto& message) {
    const auto now = Clock::now();
    std::lock_guard lock(heard_mu);
    // emplace keeps the first announcement of a path; a second one for the same file does not move
    // its time.
    heard.emplace(message.payload.value("path", ""), now);
  });
  auto heard_at = [&](const std::string& path) -> std::optional<Clock::time_point> {
    std::lock_guard lock(heard_mu);
    auto it = heard.find(path);
    return it == heard.end() ? std::nullopt : std::optional(it->second);
  };
  auto events_so_far = [&] { return page->received().size(); };
  for (int run = 0; run < runs; ++run) {
    std::vector<double> ours, theirs;
    for (int i = 0; i < samples; ++i) {
      tarvex::bench::pause_before_call(std::chrono::milliseconds(20));
      // Unique across runs, such as "r2-17.md", since a reused name would find the time of an
      // earlier sample at once.
      const std::string name = "r" + std::to_string(run) + "-" + std::to_string(i) + ".md";
      const auto t0 = Clock::now();
      // The temporary stream is flushed and closed by the end of this statement, so both figures
      // include creating, writing and closing the file.
      std::ofstream(docs / name) << i;
      std::optional<Clock::time_point> ours_seen;
      while (!(ours_seen = heard_at((docs / name).string()))) std::this_thread::yield();
      // Uses the stamp taken in the listener, so neither the polling above nor the order of the
      // two waits adds to either figure.
      ours.push_back(std::chrono::duration<double, std::micro>(*ours_seen - t0).count());
      std::optional<Clock::time_point> bare_seen;
      while (!(bare_seen = bare.seen(name))) std::this_thread::yield();
      theirs.push_back(std::chrono::duration<double, std::micro>(*bare_seen - t0).count());
    }
    // Each run adds its own quantiles, so the table compares runs instead of pooling all the
    // samples.
    table.add("bare inotify loop p50 (us)", tarvex::bench::quantile(theirs, 0.5));
    table.add("document watcher to its announcement p50 (us)", tarvex::bench::quantile(ours, 0.5));
    table.add("bare inotify loop p99 (us)", tarvex::bench::quantile(theirs, 0.99));
    table.add("document watcher to its announcement p99 (us)", tarvex::bench::quantile(ours, 0.99));
  }
  table.print("per file written; p50 and p99 of each run");

  // 10,000 files at once: every one must be announced.
  const fs::path burst = docs / "burst";
  // Made ahead of the pause, so the watcher has time to take in the new folder before files appear
  // in it.
  fs::create_directories(burst);
  tarvex::bench::pause_before_call(std::chrono::milliseconds(200));
  const std::size_t heap_before = mallinfo2().uordblks;
  // Index of the first event that can belong to the burst; the announcements of the samples lie
  // before it.
  const std::size_t before = events_so_far();
  const auto t0 = Clock::now();
  constexpr int kBurst = 10000;
  for (int i = 0; i < kBurst; ++i) std::ofstream(burst / ("b" + std::to_string(i) + ".md")) << i;
  const auto written = tarvex::bench::elapsed_us(t0) / 1000.0;
  // A set, because one file may be announced more than once, for its creation and for its write,
  // and must count once.
  std::set<std::string> seen;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    const auto all = page->received();
    seen.clear();
    for (std::size_t i = before; i < all.size(); ++i) {
      const std::string path = all[i].payload.value("path", "");
      // The trailing slash leaves out the announcement of the burst folder itself; rfind from
      // position 0 tests only the start of the path.
      if (path.rfind(burst.string() + "/", 0) == 0) seen.insert(path);
    }
    if (seen.size() == kBurst) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Counted from before the first write, so it includes the writing, and is only as fine as the 10
  // ms polling.
  const auto all_seen = tarvex::bench::elapsed_us(t0) / 1000.0;
  // The set of seen paths is still alive here, so its memory is part of the figure as well.
  const std::size_t heap_after = mallinfo2().uordblks;
  std::printf("burst: %d files written in %.0f ms; %zu of them announced, the last after %.0f ms\n",
              kBurst, written, seen.size(), all_seen);
  std::printf(
      "heap while %d changes are pending (with the page's record of the events): +%.0f "
      "bytes per change\n",
      kBurst, double(heap_after - heap_before) / kBurst);

  // Needs the watched folder to exist still, as it writes a file there to wake the thread.
  bare.join(docs);
  (void)tarvex::document_watcher::forget_watched_sources(app->handle());
  page.reset();
  app->stop(0);
  app->handle().runtime().shutdown();
  return seen.size() == kBurst ? 0 : 2;
}
