// Measures the command dispatcher: the name match alone, an inside command and a task command
// through the table, each per call, less the cost of building and answering the request itself.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "platform/backend.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tarvex::Json;
namespace fw = tarvex::framework;
namespace lib = tarvex::lib;

template <class Fn>
double best_ns_per_call(int calls, Fn&& fn) {
  double best = 1e300;
  for (int round = 0; round < 7; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) fn(i);
    const auto took = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    best = std::min(best, took / calls);
  }
  return best;
}

std::atomic<std::uint64_t> g_answers{0};

fw::Request make_request(const std::string& name, const std::shared_ptr<fw::AppHandle>& app,
                         const Json& body) {
  fw::Request request;
  request.name = name;
  request.body = body;
  request.window_label = "main";
  request.app = app;
  request.responder =
      fw::Responder([](bool, Json) { g_answers.fetch_add(1, std::memory_order_relaxed); });
  return request;
}

}  // namespace

int main() {
  fw::Context context;
  context.identifier = "com.tarvex.bench";
  fw::AppBuilder builder;
  builder.manage(lib::default_app_state());
  builder.invoke_handler(&lib::invoke_handler);
  builder.desktop(tarvex::platform::make_desktop());
  auto built = builder.build(std::move(context));
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::make_shared<fw::AppHandle>(built->handle());

  // The name match alone, over every name of the table and a few misses.
  std::vector<std::string> names;
  for (const auto& row : lib::kCommandTable) names.emplace_back(row.name);
  names.push_back("read_text_filE");
  names.push_back("get_focused_window_info_with_iconx");
  names.push_back("no");
  volatile std::uintptr_t sink = 0;
  const double match_ns = best_ns_per_call(2'000'000, [&](int i) {
    sink = sink + reinterpret_cast<std::uintptr_t>(lib::find_command(names[i % names.size()]));
  });

  const Json body = Json{{"width", 420}, {"height", 200}};
  const Json empty = Json::object();

  // Baseline: building the request and answering it, which every call pays with or without the
  // dispatcher.
  const double baseline_ns = best_ns_per_call(300'000, [&](int) {
    fw::Request request = make_request("get_region_capture_scope", app, empty);
    request.responder.reject("Command get_region_capture_scope is not available yet");
  });
  const double baseline_args_ns = best_ns_per_call(300'000, [&](int) {
    fw::Request request = make_request("resize_context_bubble_dynamic", app, body);
    request.responder.resolve(nullptr);
  });

  // An inside command: matched, run and answered within the call.
  const double inside_ns = best_ns_per_call(300'000, [&](int) {
    lib::invoke_handler(make_request("get_region_capture_scope", app, empty));
  });

  // A task command: what the calling (event-loop) thread pays before the dispatcher returns.
  const std::uint64_t before = g_answers.load();
  int task_calls = 0;
  const double task_ns = best_ns_per_call(100'000, [&](int) {
    ++task_calls;
    lib::invoke_handler(make_request("resize_context_bubble_dynamic", app, body));
  });
  // What the dispatcher itself adds to a task command: the match, the task's closure owning the
  // request, and the wrapper taking two arguments; run here at once instead of on the runtime.
  const double closure_ns = best_ns_per_call(300'000, [&](int) {
    fw::Request request = make_request("resize_context_bubble_dynamic", app, body);
    const lib::CommandRow* row = lib::find_command(request.name);
    std::function<void()> task(
        [handler = row->handler, request = std::move(request)]() mutable { handler(request); });
    task();
  });

  // The runtime's own cost of starting a task that carries a request, without the dispatcher.
  app->runtime().wait_idle();
  const double spawn_ns = best_ns_per_call(100'000, [&](int) {
    app->runtime().spawn(
        [request = make_request("resize_context_bubble_dynamic", app, body)]() mutable {
          request.responder.resolve(nullptr);
        });
  });
  app->runtime().wait_idle();
  // One task at a time, as pages send them: the caller's cost when the workers are idle.
  double paced_total = 0;
  constexpr int kPaced = 20'000;
  for (int i = 0; i < kPaced; ++i) {
    auto request = make_request("resize_context_bubble_dynamic", app, body);
    const auto t0 = Clock::now();
    lib::invoke_handler(std::move(request));
    paced_total += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    app->runtime().wait_idle();
  }
  const double paced_ns = paced_total / kPaced;

  // And the whole round trip of a task command, the body's two arguments included.
  app->runtime().wait_idle();
  const auto start = Clock::now();
  constexpr int kRoundTrips = 100'000;
  for (int i = 0; i < kRoundTrips; ++i) {
    lib::invoke_handler(make_request("resize_context_bubble_dynamic", app, body));
  }
  app->runtime().wait_idle();
  const double round_trip_ns =
      std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRoundTrips;
  const std::uint64_t answered = g_answers.load() - before;  // the spawn rounds answer too

  std::printf("dispatch benchmark (best of 7 rounds, per call)\n");
  std::printf("  name match alone (103 names, 3 misses):        %8.1f ns\n", match_ns);
  std::printf("  inside command, whole call:                    %8.1f ns\n", inside_ns);
  std::printf("    request build + answer baseline:             %8.1f ns\n", baseline_ns);
  std::printf("    dispatcher overhead:                         %8.1f ns\n",
              inside_ns - baseline_ns);
  std::printf("  task command, until the dispatcher returns:    %8.1f ns\n", task_ns);
  std::printf("    request build + answer baseline:             %8.1f ns\n", baseline_args_ns);
  std::printf("    dispatcher overhead (match + task start):    %8.1f ns\n",
              task_ns - baseline_args_ns);
  std::printf("    of which the runtime's spawn of the request: %8.1f ns (request built inside)\n",
              spawn_ns);
  std::printf(
      "    dispatcher's own work, runtime queue aside:  %8.1f ns (match, closure, 2 arguments)\n",
      closure_ns - baseline_args_ns);
  std::printf(
      "  task command, one at a time, idle workers:     %8.1f ns until the dispatcher returns\n",
      paced_ns);
  std::printf("  task command, round trip incl. arguments:      %8.1f ns (throughput, 4 workers)\n",
              round_trip_ns);
  std::printf("  goal: under 2000 ns of dispatcher overhead per call\n");
  std::printf("  task answers received: %llu of %d\n", static_cast<unsigned long long>(answered),
              task_calls + kRoundTrips + kPaced + 7 * 100'000 + 7 * 300'000);
  app->runtime().shutdown();
  return 0;
}
