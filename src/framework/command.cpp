// Running a command in its run mode: one answer for every way a run can end, and the blocking
// check around the handlers that must never wait.
#include "framework/command.hpp"

#include <exception>
#include <memory>
#include <string>

#include "framework/blocking.hpp"

namespace tarvex::framework {

namespace {

// One run of a command: answered from the handler, or, when the handler threw or the work never
// ran, rejected with the row's text for a failed run, so the page always hears back.
struct CommandRun {
  const CommandSpec* spec = nullptr;
  Request request;
  std::string who;  // what the blocking check names

  CommandRun(const CommandSpec& s, Request&& r) : spec(&s), request(std::move(r)) {
    if (blocking_check_built() && spec->runs != Runs::Blocking) {
      who = spec->runs == Runs::Inside ? "the Inside handler of " : "the Task handler of ";
      who.append(spec->name);
    }
  }
  CommandRun(const CommandRun&) = delete;
  CommandRun& operator=(const CommandRun&) = delete;
  ~CommandRun() {
    if (!request.responder.answered()) fail_with("the runtime dropped the work");
  }

  void operator()() {
    try {
      if (spec->runs == Runs::Blocking) {
        answer_request(request, spec->handler(request, *spec));
      } else {
        ScopedDisallowBlocking forbidden(who);
        answer_request(request, spec->handler(request, *spec));
      }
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

void run_command(const CommandSpec& spec, Request&& request) {
  if (spec.runs == Runs::Inside) {
    CommandRun run(spec, std::move(request));
    run();
    return;
  }
  if (!request.app) {
    request.responder.reject("Command " + request.name + " has no application to run on");
    return;
  }
  Runtime& runtime = request.app->runtime();
  auto run = std::make_shared<CommandRun>(spec, std::move(request));
  if (spec.runs == Runs::Blocking) {
    runtime.spawn_blocking([run] { (*run)(); });
  } else {
    runtime.spawn([run] { (*run)(); });
  }
}

}  // namespace tarvex::framework
