// The worker switch and its argument handling.
#include "lib/worker_switch.hpp"

#include "config/app_context.hpp"
#include "document_parser/extraction_worker.hpp"
#include "platform/backend.hpp"

namespace tarvex::lib {

std::optional<int> run_extraction_worker(const std::vector<std::string>& args, WorkerBody body) {
  if (args.size() < 2 || args[1] != kWorkerSwitch) return std::nullopt;
  Result<> outcome = args.size() < 4 ? fail(kMissingWorkerPaths)
                     : body          ? body(args[2], args[3])
                                     : fail("document extraction worker is not available yet");
  // The failure text goes nowhere on purpose: the parent reads only the exit code.
  return outcome ? 0 : 1;
}

Result<> extraction_worker_body(const std::filesystem::path& request,
                                const std::filesystem::path& result) {
  document_parser::WorkerEnvironment environment;
  environment.make_services = [] { return platform::make_worker_services(); };
  // The worker is this program: its folders are the ones the application uses.
  environment.app_identifier = config::app_configuration().identifier;
  return document_parser::run_worker(request, result, environment);
}

}  // namespace tarvex::lib
