// The managed states of the two long-lived child servers, as start-up registers them: each holds
// its child slot and the kill-on-close job its children are placed in. The speech and agent
// modules take these over when they are built.
#pragma once

#include <memory>
#include <mutex>

#include "platform/process.hpp"

namespace tarvex::lib {

struct ChildServerState {
  // Absent when the system refused the job; the children then run without one.
  std::shared_ptr<platform::KillOnCloseJob> job;
  std::mutex mu;
  std::shared_ptr<platform::Child> child;  // guarded by mu
};

// The speech-recognition processes.
struct ParakeetAsrState : ChildServerState {};
// The agent-server child.
struct MastraSidecarState : ChildServerState {};

// Creation always succeeds; only the job may be missing.
std::shared_ptr<ParakeetAsrState> new_parakeet_asr_state();
std::shared_ptr<MastraSidecarState> new_mastra_sidecar_state();

}  // namespace tarvex::lib
