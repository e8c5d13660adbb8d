// Tests of the worker switch's argument handling and exit codes.
#include "lib/worker_switch.hpp"

#include <gtest/gtest.h>

namespace tarvex::lib {
namespace {

// The paths the body was last called with. WorkerBody is a plain function pointer and cannot carry
// captured state, so the record lives outside the test.
std::vector<std::string> seen;
// Stands in for the real worker: it notes its arguments and fails only for a result path of "bad",
// which gives the table a case where the body runs and the exit code is still 1.
Result<> recording_body(const std::filesystem::path& request, const std::filesystem::path& result) {
  seen = {request.string(), result.string()};
  return result.string() == "bad" ? fail("could not write") : Result<>{};
}

TEST(WorkerSwitch, ArgumentCases) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> exit;
    // Empty means the body must not have been called at all.
    std::vector<std::string> body_saw;
  };
  const std::string sw = kWorkerSwitch;
  const Case cases[] = {
      {{"tarvex"}, std::nullopt, {}},
      {{"tarvex", "--silent"}, std::nullopt, {}},
      {{"tarvex", "--silent", sw, "a", "b"}, std::nullopt, {}},  // only the first argument counts
      {{"tarvex", "--tarvex-document-extraction-worker=x", "a", "b"}, std::nullopt, {}},
      {{"tarvex", "--TARVEX-document-extraction-worker", "a", "b"}, std::nullopt, {}},
      {{"tarvex", sw}, 1, {}},
      {{"tarvex", sw, "req.json"}, 1, {}},
      {{"tarvex", sw, "req.json", "res.json"}, 0, {"req.json", "res.json"}},
      {{"tarvex", sw, "req.json", "res.json", "extra", "more"}, 0, {"req.json", "res.json"}},
      {{"tarvex", sw, "req.json", "bad"}, 1, {"req.json", "bad"}},
  };
  for (const auto& c : cases) {
    // Cleared for each case; otherwise one that never reaches the body would show the paths of the
    // case before it.
    seen.clear();
    EXPECT_EQ(run_extraction_worker(c.args, &recording_body), c.exit) << c.args.size();
    EXPECT_EQ(seen, c.body_saw);
  }
  // Until the extraction module provides the run, a complete worker start fails.
  EXPECT_EQ(run_extraction_worker({"tarvex", sw, "a", "b"}, &extraction_worker_body), 1);
}

}  // namespace
}  // namespace tarvex::lib
