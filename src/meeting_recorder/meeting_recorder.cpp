// Meeting recording: the recorder's state and its meeting index.
#include "meeting_recorder/meeting_recorder.hpp"

namespace tarvex::meeting_recorder {

Result<> init_meeting_recorder(const framework::AppHandle& app) {
  (void)app;
  return {};
}

Result<> clear_meeting_index(const framework::AppHandle& app) {
  (void)app;
  return {};
}

}  // namespace tarvex::meeting_recorder
