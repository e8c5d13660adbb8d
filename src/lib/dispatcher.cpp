// The command dispatcher. The handler returns its answer and the dispatcher gives it to the page,
// so every request is answered exactly once whatever the handler does.
#include "lib/dispatcher.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "framework/app.hpp"

namespace tarvex::lib {

namespace {

void run(const framework::CommandSpec& spec, framework::Request& request) {
  framework::answer_request(request, spec.handler(request, spec));
}

// A blocking command's run: answered from the pool, or, when it never ran or threw, rejected with
// the command's own text for a failed task, so the page always hears back.
struct BlockingRun {
  const framework::CommandSpec* spec = nullptr;
  framework::Request request;
  ~BlockingRun() {
    if (!request.responder.answered()) fail_with("the runtime dropped the work");
  }
  void operator()() {
    try {
      run(*spec, request);
    } catch (const std::exception& e) {
      fail_with(e.what());
    } catch (...) {
      fail_with("unknown error");
    }
  }
  void fail_with(std::string_view reason) {
    std::string text(spec->task_failure);
    text.append(": ").append(reason);
    request.responder.reject(std::move(text));
  }
};

}  // namespace

std::string remote_origin_refusal(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " refused: only the program's own pages may call it";
  return text;
}

bool runs_as_task(std::string_view name) {
  const framework::CommandSpec* spec = find_command(name);
  return spec && spec->runs != framework::Runs::Inside;
}

bool invoke_handler(framework::Request&& request) {
  const framework::CommandSpec* spec = find_command(request.name);
  if (!spec) return false;
  // Only the program's own pages may run its commands; a remote page gets a refusal, not a run.
  if (request.origin.kind != framework::OriginKind::Local) {
    request.responder.reject(remote_origin_refusal(request.name));
    return true;
  }
  if (spec->runs == framework::Runs::Inside) {
    run(*spec, request);
    return true;
  }
  if (!request.app) {
    request.responder.reject("Command " + request.name + " has no application to run on");
    return true;
  }
  framework::Runtime& runtime = request.app->runtime();
  if (spec->runs == framework::Runs::Blocking) {
    auto job = std::make_shared<BlockingRun>();
    job->spec = spec;
    job->request = std::move(request);
    runtime.spawn_blocking([job] { (*job)(); });
    return true;
  }
  runtime.spawn([spec, request = std::move(request)]() mutable { run(*spec, request); });
  return true;
}

}  // namespace tarvex::lib
