// The agent server's child process: launch at set-up and stop on exit.
#include "mastra_sidecar/mastra_sidecar.hpp"

namespace tarvex::mastra_sidecar {

Result<> launch_sidecar(const framework::AppHandle& app) {
  (void)app;
  return {};
}

void kill_sidecar(const framework::AppHandle& app) {
  (void)app;
}

}  // namespace tarvex::mastra_sidecar
