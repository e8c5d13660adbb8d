// The recording manager that dictation shortcuts and commands drive.
#include "recording_manager/recording_manager.hpp"

namespace tarvex::recording_manager {

std::shared_ptr<RecordingManager> init_recording_manager(const framework::AppHandle& app) {
  (void)app;
  static const auto manager = std::make_shared<RecordingManager>();
  return manager;
}

}  // namespace tarvex::recording_manager
