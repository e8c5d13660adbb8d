// The agent server's child process: launch at set-up and stop on exit.
#include "mastra_sidecar/mastra_sidecar.hpp"

#include "framework/log.hpp"

namespace tarvex::mastra_sidecar {

std::shared_ptr<MastraSidecarState> new_mastra_sidecar_state(platform::Processes& processes) {
  auto state = std::make_shared<MastraSidecarState>();
  auto job = processes.create_kill_on_close_job();
  if (job) {
    state->job = std::move(*job);
  } else {
    framework::log_warn("tarvex_lib", "[mastra-sidecar] kill-on-close job refused: " + job.error());
  }
  return state;
}

Result<> launch_sidecar(const framework::AppHandle& app) {
  (void)app;
  return {};
}

void kill_sidecar(const framework::AppHandle& app) {
  (void)app;
}

}  // namespace tarvex::mastra_sidecar
