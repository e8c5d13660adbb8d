// The agent server's child process: launch at set-up and stop on exit.
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "platform/process.hpp"

namespace tarvex::mastra_sidecar {

// The agent-server child.
struct MastraSidecarState : platform::ChildServerState {};
// Creation always succeeds; only the job may be missing.
std::shared_ptr<MastraSidecarState> new_mastra_sidecar_state(platform::Processes& processes);

// Starts the agent server as a child process. Main thread at set-up. The error says which step
// failed. Does nothing yet: the agent server joins with the assistant subsystem.
Result<> launch_sidecar(const framework::AppHandle& app);

// Stops the agent server's tracked child and any leftover by image name. Never fails; safe to
// repeat. Does nothing yet: no agent server is started.
void kill_sidecar(const framework::AppHandle& app);

}  // namespace tarvex::mastra_sidecar
