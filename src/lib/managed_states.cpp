// Creation of the two child-server states with their kill-on-close jobs.
#include "lib/managed_states.hpp"

#include "lib/logs.hpp"

namespace tarvex::lib {

namespace {

// S needs a `job` member, as ChildServerState has. A refused job is only logged, with `log_prefix`
// at its head, and the state is returned with a null `job`, so callers must check it before use.
template <class S>
std::shared_ptr<S> with_job(const char* log_prefix) {
  auto state = std::make_shared<S>();
  auto job = platform::KillOnCloseJob::create();
  if (job) {
    state->job = std::move(*job);
  } else {
    framework::log_warn(kRootTarget,
                        std::string(log_prefix) + " kill-on-close job refused: " + job.error());
  }
  return state;
}

}  // namespace

std::shared_ptr<ParakeetAsrState> new_parakeet_asr_state() {
  auto state = with_job<ParakeetAsrState>("[parakeet]");
  // with_job has already warned when the job was refused, so the success line is written only if
  // there is one.
  if (state->job) {
    framework::log_info("tarvex_lib::parakeet_asr",
                        "[parakeet] created Windows kill-on-close job for ASR child processes");
  }
  return state;
}

std::shared_ptr<MastraSidecarState> new_mastra_sidecar_state() {
  return with_job<MastraSidecarState>("[mastra-sidecar]");
}

}  // namespace tarvex::lib
