// Measures the in-process invoke round trip from a page thread: a task command (page thread ->
// runtime worker -> page) and a main-loop command (page thread -> main loop -> page), beside a bare
// condition-variable round trip between two threads, the floor under any hand-off and back.
// Paced (a pause before each call, as a page's calls come, so every thread sleeps in between and
// each call pays its wake-ups), the paths taken in turn so that each run's load meets all alike;
// back to back too. The page waits for its answer on a future (TestPage::call), and, to time the
// hand-offs alone, by watching a flag beside a bare hand-off watched the same way.
//
// The dispatcher is the program's in small: a main-loop command runs inside the dispatch call, a
// task command is handed to the runtime from the invoking thread.
//
// Usage: bench_ipc_inprocess [paced calls per run] [runs] [pause in us]
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_stats.hpp"
#include "framework/app.hpp"
#include "framework/page_host.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"

using namespace tarvex::framework;
namespace bench = tarvex::bench;

namespace {

constexpr double kGoalRatio = 2;
constexpr const char* kTask = "ping_task";
constexpr const char* kMain = "ping";

void answer_ping(Request& r) {
  auto x = args::optional<std::int64_t>(r, "x");
  r.responder.resolve(x && *x ? tarvex::Json(**x) : tarvex::Json());
}

// A second thread that answers each call through condition variables: the caller wakes it and
// sleeps until it is woken back (`wait_answer`), or watches a flag for the answer instead.
class BarePeer {
 public:
  BarePeer() : peer_([this] { serve(); }) {}
  ~BarePeer() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    to_peer_.notify_one();
    peer_.join();
  }

  void round_trip() {
    ask();
    std::unique_lock lock(mu_);
    to_caller_.wait(lock, [&] { return answered_; });
  }
  void hand_off_watched() {
    ask();
    while (!flag_.load(std::memory_order_acquire)) {
    }
  }

 private:
  void ask() {
    flag_.store(false, std::memory_order_relaxed);
    {
      std::lock_guard lock(mu_);
      asked_ = true;
      answered_ = false;
    }
    to_peer_.notify_one();
  }
  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      to_peer_.wait(lock, [&] { return asked_ || quit_; });
      if (quit_) return;
      asked_ = false;
      answered_ = true;
      flag_.store(true, std::memory_order_release);
      to_caller_.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable to_peer_, to_caller_;
  bool asked_ = false, answered_ = false, quit_ = false;
  std::atomic<bool> flag_{false};
  std::thread peer_;
};

void add_p50_p99(bench::RunTable& table, const std::string& what, std::vector<double>& us) {
  table.add(what + " p50", bench::quantile(us, 0.50));
  table.add(what + " p99", bench::quantile(us, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const int paced_calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::chrono::microseconds pause(argc > 3 ? std::atoi(argv[3]) : 1000);
  const int back_to_back_calls = paced_calls * 10;

  AppBuilder builder;
  builder.platform(tarvex::platform::sim::make_sim_services(
      std::make_shared<tarvex::platform::sim::SimDesktop>()));
  builder.invoke_handler(
      [](Request&& r) {
        if (r.name == kMain) return answer_ping(r), true;
        if (r.name != kTask) return false;
        r.app->runtime().spawn([r = std::move(r)]() mutable { answer_ping(r); });
        return true;
      },
      [](std::string_view name) { return name == kTask; });
  Context ctx;
  WindowConfig main;
  main.spec.label = "main";
  ctx.windows.push_back(main);
  auto app = builder.build(ctx);
  if (!app) {
    std::fprintf(stderr, "build failed: %s\n", app.error().c_str());
    return 1;
  }
  app->start_in_background();
  AppHandle handle = app->handle();
  auto page = TestPage::attach(handle, "main");
  const tarvex::Json body{{"x", 1}};
  auto page_call = [&](const char* name) {
    return [&, name] {
      auto out = page->call(name, body);
      if (!out.ok) {
        std::fprintf(stderr, "%s: %s\n", name, out.value.dump().c_str());
        std::exit(1);
      }
    };
  };
  std::atomic<bool> done{false};
  auto watched = [&](const char* name) {
    return [&, name] {
      done.store(false, std::memory_order_relaxed);
      Request r;
      r.name = name;
      r.body = body;
      r.window_label = "main";
      r.responder =
          Responder([&done](bool, tarvex::Json) { done.store(true, std::memory_order_release); });
      handle.invoke(std::move(r));
      while (!done.load(std::memory_order_acquire)) {
      }
    };
  };
  BarePeer peer;
  const std::vector<std::function<void()>> paths = {
      [&] { peer.round_trip(); },       page_call(kTask), page_call(kMain),
      [&] { peer.hand_off_watched(); }, watched(kTask),   watched(kMain)};
  for (const auto& path : paths)
    for (int i = 0; i < 200; ++i) path();  // warm-up

  bench::RunTable table;
  for (int run = 0; run < runs; ++run) {
    auto paced = bench::time_in_turn(paced_calls, pause, paths);
    const double ref = bench::quantile(paced[0], 0.5);
    const double task = bench::quantile(paced[1], 0.5);
    const double on_main = bench::quantile(paced[2], 0.5);
    const double ref_watched = bench::quantile(paced[3], 0.5);
    add_p50_p99(table, "reference: condition-variable round trip, paced", paced[0]);
    add_p50_p99(table, "task command, TestPage::call, paced", paced[1]);
    add_p50_p99(table, "main-loop command, TestPage::call, paced", paced[2]);
    table.add("ratio task command / round trip, p50, paced", task / ref, kGoalRatio);
    table.add("ratio main-loop command / round trip, p50, paced", on_main / ref, kGoalRatio);
    add_p50_p99(table, "reference: hand-off, answer watched, paced", paced[3]);
    add_p50_p99(table, "task command, answer watched, paced", paced[4]);
    add_p50_p99(table, "main-loop command, answer watched, paced", paced[5]);
    table.add("ratio task command / hand-off, answer watched, p50",
              bench::quantile(paced[4], 0.5) / ref_watched);
    table.add("ratio main-loop command / hand-off, answer watched, p50",
              bench::quantile(paced[5], 0.5) / ref_watched);

    auto back_to_back = bench::time_in_turn(back_to_back_calls, {}, {paths[0], paths[1], paths[2]});
    table.add("reference: condition-variable round trip, back to back p50",
              bench::quantile(back_to_back[0], 0.5));
    table.add("task command, TestPage::call, back to back p50",
              bench::quantile(back_to_back[1], 0.5));
    table.add("main-loop command, TestPage::call, back to back p50",
              bench::quantile(back_to_back[2], 0.5));
    // The dispatch alone, on the main thread.
    handle.run_on_main([&] {
      std::vector<double> us = bench::time_calls(back_to_back_calls, {}, [&] {
        Request r;
        r.name = kMain;
        r.body = body;
        r.window_label = "main";
        r.responder = Responder([](bool, tarvex::Json) {});
        handle.invoke(std::move(r));
      });
      add_p50_p99(table, "main-loop command invoked on the main thread", us);
    });
  }
  page.reset();
  app->stop();

  std::printf(
      "in-process invoke: %d paced calls per path and run (%lld us pause before each, paths in "
      "turn), %d back to back; load %s\n",
      paced_calls, static_cast<long long>(pause.count()), back_to_back_calls,
      bench::machine_load().c_str());
  table.print("us, ratios");
  return 0;
}
