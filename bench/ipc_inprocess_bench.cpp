// Measures the in-process invoke round trip (page thread -> main loop -> dispatcher -> answer),
// paced as a page's calls come (a pause before each, so the main loop sleeps between calls and
// every call pays its wake-up) and back to back (the main loop never gets to sleep).
//
// Usage: bench_ipc_inprocess [paced calls per run] [runs] [pause in us]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_stats.hpp"
#include "framework/app.hpp"
#include "framework/page_host.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"

using namespace tarvex::framework;
namespace bench = tarvex::bench;

namespace {

constexpr double kGoalPacedP50Us = 8;
constexpr double kGoalPacedP99Us = 30;

// One figure's p50 and p99 over `n` calls of `one`, each after `pause` when it is not zero.
template <class F>
void measure(bench::RunTable& table, const std::string& what, int n,
             std::chrono::microseconds pause, F&& one, double goal_p50 = 0, double goal_p99 = 0) {
  for (int i = 0; i < n / 10; ++i) one();  // warm-up
  std::vector<double> us = bench::time_calls(n, pause, one);
  table.add(what + " p50", bench::quantile(us, 0.50), goal_p50);
  table.add(what + " p99", bench::quantile(us, 0.99), goal_p99);
}

}  // namespace

int main(int argc, char** argv) {
  const int paced_calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::chrono::microseconds pause(argc > 3 ? std::atoi(argv[3]) : 1000);
  const int back_to_back_calls = paced_calls * 20;

  AppBuilder builder;
  builder.platform(tarvex::platform::sim::make_sim_services(
      std::make_shared<tarvex::platform::sim::SimDesktop>()));
  builder.invoke_handler([](Request&& r) {
    if (r.name != "ping") return false;
    auto x = args::optional<std::int64_t>(r, "x");
    r.responder.resolve(x && *x ? tarvex::Json(**x) : tarvex::Json());
    return true;
  });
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

  // The page side waits for its answer by watching a flag, so only the main loop's wake-up is
  // timed, not a second one for the page thread.
  std::atomic<bool> done{false};
  auto request = [&] {
    Request r;
    r.name = "ping";
    r.body = tarvex::Json{{"x", 1}};
    r.window_label = "main";
    r.responder =
        Responder([&done](bool, tarvex::Json) { done.store(true, std::memory_order_release); });
    return r;
  };
  auto invoke = [&] {
    done.store(false, std::memory_order_relaxed);
    handle.invoke(request());
    while (!done.load(std::memory_order_acquire)) {
    }
  };
  auto page = TestPage::attach(handle, "main");
  auto page_call = [&] { page->call("ping", {{"x", 1}}); };

  bench::RunTable table;
  for (int run = 0; run < runs; ++run) {
    measure(table, "invoke, paced", paced_calls, pause, invoke, kGoalPacedP50Us, kGoalPacedP99Us);
    measure(table, "TestPage::call (future wait), paced", paced_calls, pause, page_call);
    measure(table, "invoke, back to back", back_to_back_calls, {}, invoke);
    // The dispatch alone, on the main thread.
    handle.run_on_main([&] {
      measure(table, "invoke on the main thread", back_to_back_calls, {}, [&] {
        done.store(false, std::memory_order_relaxed);
        handle.invoke(request());
      });
    });
  }
  app->stop();

  std::printf(
      "in-process invoke: %d paced calls per run (%lld us pause before each), %d back to "
      "back; load %s\n",
      paced_calls, static_cast<long long>(pause.count()), back_to_back_calls,
      bench::machine_load().c_str());
  table.print("us");
  return 0;
}
