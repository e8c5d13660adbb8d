// The command dispatcher. The handler returns its answer and the dispatcher gives it to the page,
// so every request is answered exactly once whatever the handler does.
#include "lib/dispatcher.hpp"

#include <string>
#include <utility>

#include "framework/app.hpp"
#include "framework/command.hpp"

namespace tarvex::lib {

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
  framework::run_command(*spec, std::move(request));
  return true;
}

}  // namespace tarvex::lib
