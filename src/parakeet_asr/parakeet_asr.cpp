// Local speech recognition: the speech server's processes and their clean-up.
#include "parakeet_asr/parakeet_asr.hpp"

#include "framework/log.hpp"

namespace tarvex::parakeet_asr {

// Always returns a usable state. If Windows refuses the job, the warning is logged and `job` stays
// unset, so speech still works but without this tie between the children's lifetime and the
// application's.
std::shared_ptr<ParakeetAsrState> new_parakeet_asr_state(platform::Processes& processes) {
  auto state = std::make_shared<ParakeetAsrState>();
  auto job = processes.create_kill_on_close_job();
  if (!job) {
    framework::log_warn("tarvex_lib", "[parakeet] kill-on-close job refused: " + job.error());
    return state;
  }
  // The state owns the job from here on; closing its last handle ends the processes assigned to
  // it.
  state->job = std::move(*job);
  framework::log_info("tarvex_lib::parakeet_asr",
                      "[parakeet] created Windows kill-on-close job for ASR child processes");
  return state;
}

void kill_leftover_asr_processes() {}

void shutdown_asr_helpers(const framework::AppHandle& app) {
  (void)app;
}

}  // namespace tarvex::parakeet_asr
