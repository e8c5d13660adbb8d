// The document-extraction worker switch: whether this process is a worker, and the worker run's
// exit code. A worker prints and logs nothing; only its exit code speaks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarvex::lib {

inline constexpr const char* kWorkerSwitch = "--tarvex-document-extraction-worker";
inline constexpr const char* kMissingWorkerPaths = "missing document extraction worker paths";

// Runs one extraction from the request file into the result file. Success means the result file
// was written (a failed extraction is written there as a failure).
using WorkerBody = Result<> (*)(const std::filesystem::path& request,
                                const std::filesystem::path& result);

// None: not a worker (the first argument after the program's path is not the switch). Otherwise
// the exit code: 0 when the body wrote the result file, 1 for every failure, missing paths
// included. Arguments after the two paths are ignored.
std::optional<int> run_extraction_worker(const std::vector<std::string>& args, WorkerBody body);

// The extraction module's worker run on this build's platform.
Result<> extraction_worker_body(const std::filesystem::path& request,
                                const std::filesystem::path& result);

}  // namespace tarvex::lib
