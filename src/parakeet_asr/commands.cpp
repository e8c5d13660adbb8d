// The local speech-recognition commands. Those that download, start the warm server, ask it for a
// transcript or wait for killed processes to let go of their files run on the blocking pool.
#include "parakeet_asr/commands.hpp"

#include "framework/blocking.hpp"
#include "framework/log.hpp"
#include "parakeet_asr/parakeet_asr.hpp"

namespace tarvex::parakeet_asr {

namespace {

using framework::Request;
using framework::Runs;

// Finds the state that the module's build step registered with `builder.manage`. The pointer is
// borrowed, so a handler tests the result first and then dereferences twice, `**state`, to reach
// the state itself.
Result<ParakeetAsrState*> asr_state(const Request& request) {
  return framework::state<ParakeetAsrState>(request);
}

// Registered as `Runs::Task`, so it shares the task workers with other short commands and must not
// start downloads or long waits. The page can ask for it while installs hold the blocking pool.
Result<Json> parakeet_get_status(Request& request) {
  auto state = asr_state(request);
  if (!state) return fail(std::move(state.error()));
  return asr_status_with_warm(*request.app, **state);
}

// Installs the model, then starts the warm server; `start_must_work` says whether a failed start
// rejects (warm-up) or only shows in the status (installation).
Result<Json> install_and_warm(Request& request, const std::string& model_id, bool start_must_work) {
  // Each step needs the one before it: the state supplies the fetcher, the folder receives the
  // model, and the server is started for a model that is on disk. The first failure returns its
  // own text.
  auto state = asr_state(request);
  if (!state) return fail(std::move(state.error()));
  auto folder = parakeet_dir(*request.app);
  if (!folder) return fail(folder.error());
  // An installed model comes back at once without network use, so a warm-up normally goes straight
  // on to the server. A failed download rejects both commands, whatever `start_must_work` says.
  if (auto model = ensure_model_downloaded(fetcher(*request.app, **state), *folder, model_id);
      !model)
    return fail(model.error());
  auto port = ensure_warm_server(*request.app, **state, model_id);
  // With `start_must_work` false, a failed start falls through to the status below, and the
  // installation still counts as done because the model file is in place.
  if (!port && start_must_work) return fail(port.error());
  return asr_status_with_warm(*request.app, **state);
}

Result<Json> parakeet_install_model(Request& request, std::string model_id) {
  return install_and_warm(request, model_id, false);
}

Result<Json> parakeet_warmup(Request& request, std::string model_id) {
  return install_and_warm(request, model_id, true);
}

Result<> parakeet_shutdown_warm(Request& request) {
  shutdown_asr_helpers(*request.app);
  return {};
}

// Stops the server, waits, deletes the whole speech folder and creates it again empty. Models,
// runtimes, partial downloads and the preferred backend all live in that folder, so the next use
// starts from nothing.
Result<Json> parakeet_remove_all(Request& request) {
  auto state = asr_state(request);
  if (!state) return fail(std::move(state.error()));
  const auto& app = *request.app;
  // Stopping comes before deleting because Windows refuses to delete the file of a running
  // program, which would make `remove_all` fail halfway.
  stop_warm_server(app, **state);
  shutdown_asr_helpers(app);
  auto folder = parakeet_dir(app);
  if (!folder) return fail(folder.error());
  // The killed processes let go of their files.
  framework::sleep_on(app.runtime().time(), std::chrono::milliseconds(400));
  std::error_code ec;
  if (fs::exists(*folder, ec)) {
    framework::log_info("tarvex_lib::parakeet_asr",
                        "[parakeet] removing local data at " + folder->string());
    fs::remove_all(*folder, ec);
    if (ec)
      return fail("Failed to remove Parakeet data at " + folder->string() + ": " + ec.message());
  }
  // `remove_all` takes the folder itself away too, so it is made again before the status is read.
  // The call also sets `ec` anew.
  fs::create_directories(*folder, ec);
  if (ec) return fail("recreate parakeet dir: " + ec.message());
  // The plain `asr_status` reports warm false and a null warm model, which fits here since the
  // warm server has just been stopped.
  return asr_status(*folder, gpu_probe(app, **state));
}

// Pages call this as `parakeet_transcribe`, the name in the table below. The C++ name differs
// because `parakeet_transcribe` is the function that does the work.
Result<Json> parakeet_transcribe_command(Request& request, std::string model_id,
                                         std::string wav_base64) {
  auto state = asr_state(request);
  if (!state) return fail(std::move(state.error()));
  return parakeet_transcribe(*request.app, **state, model_id, wav_base64);
}

// The engine's status as `asr_status` and `asr_status_with_warm` write it.
constexpr std::string_view kAsrStatus =
    "{ runtimeInstalled: boolean; runtimeBackend: string | null; runtimePath: string | null; "
    "backendTryOrder: string[]; modelsDir: string; models: { id: string; name: string; tag: "
    "string; "
    "description: string; downloadMb: number; ramHint: string; installed: boolean; default: "
    "boolean "
    "}[]; warm: boolean; warmModelId: string | null }";

constexpr std::string_view kTranscript = "{ text: string; modelId: string }";

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    framework::command<&parakeet_get_status>        ("parakeet_get_status",    Runs::Task,     {},                       kAsrStatus),
    framework::command<&parakeet_install_model>     ("parakeet_install_model", Runs::Blocking, {"modelId"},              kAsrStatus),
    framework::command<&parakeet_remove_all>        ("parakeet_remove_all",    Runs::Blocking, {},                       kAsrStatus),
    framework::command<&parakeet_shutdown_warm>     ("parakeet_shutdown_warm", Runs::Task),
    framework::command<&parakeet_transcribe_command>("parakeet_transcribe",    Runs::Blocking, {"modelId", "wavBase64"}, kTranscript),
    framework::command<&parakeet_warmup>            ("parakeet_warmup",        Runs::Blocking, {"modelId"},              kAsrStatus),
};
// clang-format on

}  // namespace

// The span points into a constexpr array of static lifetime, so callers may keep it, and pointers
// to its rows, for the whole run.
std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::parakeet_asr
