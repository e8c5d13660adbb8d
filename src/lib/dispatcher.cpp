// The command dispatcher. The handler returns its answer and the dispatcher gives it to the page,
// so every request is answered exactly once whatever the handler does.
#include "lib/dispatcher.hpp"

#include <utility>

#include "framework/app.hpp"

namespace tarvex::lib {

namespace {

void run(const framework::CommandSpec& spec, framework::Request& request) {
  auto outcome = spec.handler(request, spec);
  if (outcome) {
    request.responder.resolve(std::move(*outcome));
  } else {
    request.responder.reject(std::move(outcome.error()));
  }
}

}  // namespace

std::string remote_origin_refusal(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " refused: only the program's own pages may call it";
  return text;
}

bool runs_as_task(std::string_view name) {
  const framework::CommandSpec* spec = find_command(name);
  return spec && spec->runs == framework::Runs::Task;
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
  runtime.spawn([spec, request = std::move(request)]() mutable { run(*spec, request); });
  return true;
}

}  // namespace tarvex::lib
