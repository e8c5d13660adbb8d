// Measures the command dispatcher the way a page's calls meet it: the name match alone, an inside
// command's whole call, and a task command's whole path (match, arguments, the task's start on
// the runtime, and its answer). Each call is timed on its own; task commands are timed paced (a
// pause before each, so the workers sleep and the start pays their wake-up) and back to back.
//
// Usage: bench_dispatch [paced calls per run] [runs] [pause in us]
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.hpp"
#include "framework/app.hpp"
#include "lib/core_state.hpp"
#include "lib/dispatcher.hpp"
#include "platform/backend.hpp"

namespace {

using tarvex::Json;
namespace fw = tarvex::framework;
namespace lib = tarvex::lib;
namespace bench = tarvex::bench;

constexpr double kGoalTaskDispatchUs = 2;
constexpr const char* kTaskCommand = "resize_context_bubble_dynamic";

std::atomic<std::uint64_t> g_answers{0};
std::atomic<std::int64_t> g_answered_at{0};  // steady clock, ns

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             bench::Clock::now().time_since_epoch())
      .count();
}

fw::Request make_request(const std::string& name, const std::shared_ptr<fw::AppHandle>& app,
                         const Json& body) {
  fw::Request request;
  request.name = name;
  request.body = body;
  request.window_label = "main";
  request.app = app;
  request.responder = fw::Responder([](bool, Json) {
    g_answered_at.store(now_ns(), std::memory_order_release);
    g_answers.fetch_add(1, std::memory_order_relaxed);
  });
  return request;
}

// p50 over `n` calls, each timed on its own, the request built outside the timing.
template <class Make, class Call>
double p50_us(int n, std::chrono::microseconds pause, Make&& make, Call&& call) {
  std::vector<double> us;
  us.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto request = make();
    if (pause.count() > 0) bench::pause_before_call(pause);
    const auto t0 = bench::Clock::now();
    call(std::move(request));
    us.push_back(bench::elapsed_us(t0));
  }
  return bench::quantile(us, 0.5);
}

// What any hand-off to a sleeping thread costs here: the waker's notify, and the time until the
// woken thread runs. The floor under a task's start and answer.
struct Wake {
  double notify_us;
  double until_running_us;
};
Wake bare_wake(int n, std::chrono::microseconds pause) {
  std::mutex mu;
  std::condition_variable cv;
  bool go = false, quit = false;
  std::atomic<std::int64_t> ran_at{0};
  std::thread sleeper([&] {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return go || quit; });
      if (quit) return;
      go = false;
      ran_at.store(now_ns(), std::memory_order_release);
    }
  });
  std::vector<double> notify, running;
  for (int i = 0; i < n; ++i) {
    bench::pause_before_call(pause);
    ran_at.store(0);
    const auto t0 = bench::Clock::now();
    const std::int64_t start = now_ns();
    {
      std::lock_guard lock(mu);
      go = true;
    }
    cv.notify_one();
    notify.push_back(bench::elapsed_us(t0));
    while (ran_at.load(std::memory_order_acquire) == 0) {
    }
    running.push_back((ran_at.load() - start) / 1000.0);
  }
  {
    std::lock_guard lock(mu);
    quit = true;
  }
  cv.notify_one();
  sleeper.join();
  return {bench::quantile(notify, 0.5), bench::quantile(running, 0.5)};
}

}  // namespace

int main(int argc, char** argv) {
  const int paced_calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::chrono::microseconds pause(argc > 3 ? std::atoi(argv[3]) : 1000);
  const int back_to_back_calls = paced_calls * 20;

  fw::Context context;
  context.identifier = "com.tarvex.bench";
  fw::AppBuilder builder;
  lib::manage_app_state(builder, lib::default_app_state());
  builder.invoke_handler(&lib::invoke_handler, &lib::runs_as_task);
  builder.platform(tarvex::platform::make_services());
  auto built = builder.build(std::move(context));
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::make_shared<fw::AppHandle>(built->handle());
  if (!lib::find_command(kTaskCommand) || !lib::find_command("get_region_capture_scope")) {
    std::fprintf(stderr, "the benchmark's commands are not in the table\n");
    return 1;
  }

  std::vector<std::string> names;
  for (const auto& spec : lib::command_table()) names.emplace_back(spec.name);
  names.push_back("read_text_filE");
  names.push_back("get_focused_window_info_with_iconx");
  names.push_back("no");
  const Json body = Json{{"width", 420}, {"height", 200}};
  const Json empty = Json::object();
  auto task_request = [&] { return make_request(kTaskCommand, app, body); };
  auto inside_request = [&] { return make_request("get_region_capture_scope", app, empty); };
  auto dispatch = [](fw::Request&& r) { lib::invoke_handler(std::move(r)); };
  std::uint64_t sent = 0;

  bench::RunTable table;
  for (int run = 0; run < runs; ++run) {
    // The name match alone, over every name of the table and a few misses.
    volatile std::uintptr_t sink = 0;
    constexpr int kMatches = 2'000'000;
    auto t0 = bench::Clock::now();
    for (int i = 0; i < kMatches; ++i)
      sink = sink + reinterpret_cast<std::uintptr_t>(lib::find_command(names[i % names.size()]));
    table.add("name match alone (ns)", bench::elapsed_us(t0) * 1000 / kMatches);

    table.add("inside command, whole call, back to back (us)",
              p50_us(back_to_back_calls, {}, inside_request, dispatch));
    sent += back_to_back_calls;

    // A task command until the dispatcher returns: match, arguments' owner, the task's start.
    app->runtime().wait_idle();
    table.add("task command dispatch incl. start, paced (us)",
              p50_us(paced_calls, pause, task_request, dispatch), kGoalTaskDispatchUs);
    table.add("task command dispatch incl. start, back to back (us)",
              p50_us(back_to_back_calls, {}, task_request, dispatch), kGoalTaskDispatchUs);
    app->runtime().wait_idle();
    sent += paced_calls + back_to_back_calls;

    // The whole path: from the call until the task's answer reaches the caller.
    std::vector<double> answer_us;
    for (int i = 0; i < paced_calls; ++i) {
      auto request = task_request();
      bench::pause_before_call(pause);
      g_answered_at.store(0);
      const std::int64_t start = now_ns();
      lib::invoke_handler(std::move(request));
      while (g_answered_at.load(std::memory_order_acquire) == 0) {
      }
      answer_us.push_back((g_answered_at.load() - start) / 1000.0);
    }
    sent += paced_calls;
    table.add("task command, call to answer, paced (us)", bench::quantile(answer_us, 0.5));

    const Wake wake = bare_wake(paced_calls, pause);
    table.add("reference: notify a sleeping thread, paced (us)", wake.notify_us);
    table.add("reference: until the woken thread runs, paced (us)", wake.until_running_us);
  }
  app->runtime().wait_idle();
  const std::uint64_t answered = g_answers.load();
  app->runtime().shutdown();

  std::printf(
      "dispatch: p50 of each call timed on its own; %d paced calls per run (%lld us pause "
      "before each), %d back to back; load %s\n",
      paced_calls, static_cast<long long>(pause.count()), back_to_back_calls,
      bench::machine_load().c_str());
  table.print("per call");
  std::printf("answers received: %llu of %llu\n", static_cast<unsigned long long>(answered),
              static_cast<unsigned long long>(sent));
  return answered == sent ? 0 : 1;
}
