// The recording manager that dictation shortcuts and commands drive.
#pragma once

#include <memory>

#include "framework/app.hpp"

namespace tarvex::recording_manager {

// Holds nothing yet: dictation joins with its subsystem.
class RecordingManager {};

// Creates the manager once per process (a later call returns the first) and returns it. Never
// fails.
std::shared_ptr<RecordingManager> init_recording_manager(const framework::AppHandle& app);

}  // namespace tarvex::recording_manager
