// Local speech recognition: the speech server's processes and their clean-up.
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "platform/process.hpp"

namespace tarvex::parakeet_asr {

// The speech-recognition processes.
struct ParakeetAsrState : platform::ChildServerState {};
// Creation always succeeds; only the job may be missing.
std::shared_ptr<ParakeetAsrState> new_parakeet_asr_state(platform::Processes& processes);

// Ends speech-recognition processes left over from an earlier run. Main thread at set-up; blocks
// while the kills run. Never fails. Does nothing yet: no speech server is ever started until local
// speech recognition is built.
void kill_leftover_asr_processes();

// Stops the warm speech server and every leftover speech process. Any thread; safe to repeat and
// when nothing runs. Does nothing yet, for the same reason.
void shutdown_asr_helpers(const framework::AppHandle& app);

}  // namespace tarvex::parakeet_asr
