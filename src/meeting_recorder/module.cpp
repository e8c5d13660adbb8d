// Meeting recording: its state exists only once its start succeeded, so without it the meeting
// commands are refused. A meeting still recording at exit is stopped with its last chunk flushed.
#include "framework/module.hpp"
#include "meeting_recorder/commands.hpp"
#include "meeting_recorder/meeting_recorder.hpp"

namespace tarvex::meeting_recorder {

const framework::Module& module() {
  static const framework::Module declared{
      .name = "meeting_recorder",
      .commands = commands(),
      .start = [](framework::AppHandle& app,
                  const framework::ModuleStart&) { return init_meeting_recorder(app); },
      .lines = {.starting = "🔧 SETUP: Initializing meeting recorder",
                .started = "🔧 SETUP: Meeting recorder initialized successfully",
                .failed = "🔧 SETUP: Meeting recorder failed: ",
                .failed_log = "Failed to initialize meeting recorder: "},
      .stop = stop_meeting_recorder,
      .reset_name = "meeting index",
      .reset = clear_meeting_index,
  };
  return declared;
}

}  // namespace tarvex::meeting_recorder
