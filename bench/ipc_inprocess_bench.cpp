// Measures the in-process invoke round trip (page thread -> main loop -> dispatcher -> answer).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "framework/app.hpp"
#include "framework/page_host.hpp"
#include "platform/sim/sim_desktop.hpp"

using namespace tarvex::framework;
using Clock = std::chrono::steady_clock;

namespace {

void report(const char* what, std::vector<double>& ns, double seconds) {
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) { return ns[static_cast<std::size_t>(q * (ns.size() - 1))] / 1000.0; };
  std::printf("%-44s p50 %7.2f us  p99 %7.2f us  %10.0f calls/s\n", what, at(0.50), at(0.99),
              ns.size() / seconds);
}

template <class F>
void measure(const char* what, int n, F&& one) {
  for (int i = 0; i < n / 10; ++i) one();  // warm-up
  std::vector<double> ns;
  ns.reserve(n);
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    one();
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  report(what, ns, std::chrono::duration<double>(Clock::now() - start).count());
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 200000;
  AppBuilder builder;
  builder.desktop(std::make_shared<tarvex::platform::sim::SimDesktop>());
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

  // A page thread that spins on its answer, as a host's reader thread would.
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
  measure("AppHandle::invoke, other thread, spin wait", n, [&] {
    done.store(false, std::memory_order_relaxed);
    handle.invoke(request());
    while (!done.load(std::memory_order_acquire)) {
    }
  });

  auto page = TestPage::attach(handle, "main");
  measure("TestPage::call (future wait)", n / 4, [&] { page->call("ping", {{"x", 1}}); });

  // The dispatch alone, on the main thread.
  handle.run_on_main([&] {
    measure("AppHandle::invoke on the main thread", n, [&] {
      done.store(false, std::memory_order_relaxed);
      handle.invoke(request());
    });
  });

  app->stop();
  return 0;
}
