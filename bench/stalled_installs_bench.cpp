// Measures a task command's call to answer while four speech-model installs hang on a download
// that stalls, beside the same command with nothing else running, in the same run. The installs
// run where their rows say (the blocking pool), through the program's own dispatcher; the task
// command is paced, a pause before each call, as a page's calls come. p50, p99 and the worst call
// of each run, min / median / max over several runs.
//
// Usage: bench_stalled_installs [paced calls per phase] [runs] [pause in us]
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
#include "parakeet_asr/parakeet_asr.hpp"
#include "parakeet_asr/testing/stalling_server.hpp"
#include "platform/backend.hpp"

namespace {

using tarvex::Json;
namespace fw = tarvex::framework;
namespace lib = tarvex::lib;
namespace asr = tarvex::parakeet_asr;
namespace bench = tarvex::bench;

constexpr double kGoalWorstMs = 10;
constexpr const char* kTaskCommand = "resize_context_bubble_dynamic";
constexpr int kInstalls = 4;

struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  int answered = 0;
};

fw::Request make_request(const std::string& name, const std::shared_ptr<fw::AppHandle>& app,
                         Json body, const std::shared_ptr<Answer>& answer) {
  fw::Request request;
  request.name = name;
  request.body = std::move(body);
  request.window_label = "main";
  request.app = app;
  request.responder = fw::Responder([answer](bool, Json) {
    {
      std::lock_guard lock(answer->mu);
      ++answer->answered;
    }
    answer->cv.notify_all();
  });
  return request;
}

// Each paced call of the task command, from the call until its answer (us).
std::vector<double> task_calls(int n, std::chrono::microseconds pause,
                               const std::shared_ptr<fw::AppHandle>& app) {
  const Json body = Json{{"width", 420}, {"height", 200}};
  return bench::time_calls(n, pause, [&] {
    auto answer = std::make_shared<Answer>();
    lib::invoke_handler(make_request(kTaskCommand, app, body, answer));
    std::unique_lock lock(answer->mu);
    answer->cv.wait(lock, [&] { return answer->answered == 1; });
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(50, std::atoi(argv[1])) : 300;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::chrono::microseconds pause(argc > 3 ? std::atoi(argv[3]) : 1000);

  asr::testing::StallingServer server;
  fw::Context context;
  context.identifier = "com.tarvex.bench";
  fw::AppBuilder builder;
  auto services = tarvex::platform::make_services();
  lib::manage_app_state(builder, lib::default_app_state());
  auto speech = asr::new_parakeet_asr_state(*services.processes());
  asr::AsrSources sources;
  sources.model_base = server.url("/stall");
  for (const auto& row : asr::model_catalog()) sources.sha256[std::string(row.file)] = "0";
  speech->options.sources = sources;
  builder.manage(speech);
  builder.invoke_handler(&lib::invoke_handler, &lib::runs_as_task);
  builder.platform(std::move(services));
  auto built = builder.build(std::move(context));
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::make_shared<fw::AppHandle>(built->handle());
  const std::string model(asr::model_catalog().front().id);

  bench::RunTable table;
  for (int run = 0; run < runs; ++run) {
    auto quiet = task_calls(calls, pause, app);
    table.add("task command alone, p50 (ms)", bench::quantile(quiet, 0.5) / 1000);
    table.add("task command alone, p99 (ms)", bench::quantile(quiet, 0.99) / 1000);
    table.add("task command alone, worst (ms)", quiet.back() / 1000);

    server.hold();
    auto installs = std::make_shared<Answer>();
    for (int i = 0; i < kInstalls; ++i)
      lib::invoke_handler(
          make_request("parakeet_install_model", app, Json{{"modelId", model}}, installs));
    if (!server.wait_for_request()) {
      std::fprintf(stderr, "no download began\n");
      return 1;
    }
    auto held = task_calls(calls, pause, app);
    table.add("task command, four installs stalled, p50 (ms)", bench::quantile(held, 0.5) / 1000);
    table.add("task command, four installs stalled, p99 (ms)", bench::quantile(held, 0.99) / 1000);
    table.add("task command, four installs stalled, worst (ms)", held.back() / 1000, kGoalWorstMs);
    {
      std::lock_guard lock(installs->mu);
      table.add("installs answered while stalled", installs->answered);
    }
    server.release();
    std::unique_lock lock(installs->mu);
    installs->cv.wait(lock, [&] { return installs->answered == kInstalls; });
  }
  app->runtime().shutdown();
  std::printf(
      "stalled installs: %d paced calls of %s per phase (%lld us pause before each), %d "
      "installs held by a stalled download; load %s\n",
      calls, kTaskCommand, static_cast<long long>(pause.count()), kInstalls,
      bench::machine_load().c_str());
  return table.print("per run") ? 0 : 1;
}
